"""The path and image families from a local page of the main window on the real
engine: the user's folders come from the XDG settings the shell was started
with, and images are decoded by GdkPixbuf (through the test shell, which serves
the test's own local pages)."""
import json
import os
import struct
import zlib

from test_bridge import LOCAL_REPORT, wait_reports

HOME = "app.zorvane.com"


def png(width, height, rgba):
    """A non-interlaced 8-bit RGBA PNG of the given pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PIXELS = [255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120]

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>local</title></head><body><script>
const B = window.__ZORVANE_INTERNALS__;
""" + LOCAL_REPORT + """function call(name, cmd, args) {
  return B.invoke(cmd, args).then(function (v) { report(name + "-ok", v); return v; },
                                  function (e) { report(name + "-error", String(e)); });
}
call("join", "plugin:path|join", {paths: ["/a", "b/", "../c"]});
call("extname", "plugin:path|extname", {path: "/x/.profile"});
call("config", "plugin:path|resolve_directory", {directory: "appConfig", path: "sub/file.json"});
call("runtime", "plugin:path|resolve_directory", {directory: "runtime"});
call("escape", "plugin:path|resolve_directory", {directory: "home", path: "../etc"});
call("svg", "plugin:image|from_bytes", {bytes: Array.from(new TextEncoder().encode('<svg xmlns="http://www.w3.org/2000/svg"/>'))});
call("huge", "plugin:image|new", {rgba: [], width: 9000, height: 1});
B.invoke("plugin:image|from_bytes", {bytes: PNG}).then(function (rid) {
  return Promise.all([B.invoke("plugin:image|size", {rid: rid}), B.invoke("plugin:image|rgba", {rid: rid})]);
}).then(function (a) {
  report("png-size", a[0]);
  report("png-rgba", Array.from(new Uint8Array(a[1])));
}, function (e) { report("png-error", String(e)); });
B.invoke("plugin:image|from_path", {path: PNG_PATH}).then(function (rid) {
  return B.invoke("plugin:image|size", {rid: rid});
}).then(function (s) { report("file-size", s); }, function (e) { report("file-error", String(e)); });
call("fifo", "plugin:image|from_path", {path: FIFO_PATH});
</script></body></html>"""


def test_a_local_page_uses_the_path_and_image_families(desktop, home, tmp_path):
    image = tmp_path / "pixels.png"
    image.write_bytes(png(3, 2, PIXELS))
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    page = (PAGE.replace("PNG_PATH", json.dumps(str(image))).replace("FIFO_PATH", json.dumps(str(fifo)))
            .replace("PNG", json.dumps(list(png(3, 2, PIXELS)))))
    shell = desktop.start_local(tmp_path / "pages", {"e2e.html": page})
    names = ["join-ok", "extname-error", "config-ok", "runtime-ok", "escape-error", "svg-error", "huge-error",
             "png-size", "png-rgba", "file-size", "fifo-error"]
    r = wait_reports(desktop, names)
    assert r["join-ok"] == "/a/c"
    assert r["extname-error"] == "the path has no extension"
    assert r["config-ok"] == os.path.join(home.app_config, "sub/file.json")
    assert r["runtime-ok"] == home.runtime
    assert "must not contain `..` parts" in r["escape-error"]
    assert r["svg-error"] == "not a PNG, JPEG or ICO image"
    assert "larger than 8192 pixels on a side" in r["huge-error"]
    assert r["png-size"] == {"width": 3, "height": 2}
    assert r["png-rgba"] == PIXELS
    assert r["file-size"] == {"width": 3, "height": 2}
    assert "not a regular file" in r["fifo-error"]
    assert shell.alive()
