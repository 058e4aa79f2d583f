"""Pasting into the page from the desktop's clipboard, for the end-to-end tests
on every desktop: the program the user copied from, the image it copied, and
a page with a box the user pastes into."""
import os
import queue
import subprocess
import threading

OWNER = os.path.join(os.path.dirname(__file__), "clipboard_owner.py")


class Clipboard:
    """The desktop's clipboard, held by a GTK program the user copied from
    (clipboard_owner.py), run with `env` added to this one's. On a desktop
    where the program waits for the keyboard focus, `press_key` presses a key
    there whenever the focus is slow to come (a compositor gives none to a new
    window before any key was pressed)."""

    def __init__(self, env, press_key=None):
        self.env, self.press_key, self.proc = env, press_key, None

    def hold(self, kind, value, timeout=20):
        self.release()
        self.proc = subprocess.Popen(["/usr/bin/python3", OWNER, kind, value], stdout=subprocess.PIPE, text=True,
                                     stderr=subprocess.DEVNULL, env={**os.environ, **self.env})
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line.strip()) for line in self.proc.stdout] + [lines.put(None)],
                         daemon=True).start()
        waited, shown = 0.0, False
        while waited < timeout:
            try:
                line = lines.get(timeout=1.0)
            except queue.Empty:
                waited += 1.0
                if shown and self.press_key:
                    self.press_key()
                continue
            if line == "ready":
                return
            if line is None:
                raise RuntimeError(f"{OWNER} ended without holding the clipboard")
            shown = shown or line == "shown"
        raise RuntimeError(f"{OWNER} did not take the clipboard in {timeout} s")

    def release(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=5)
        self.proc = None


def copied_image(folder):
    """A PNG image the user copied: 40x30 pixels of one colour."""
    image = os.path.join(folder, "copied.png")
    subprocess.run(["convert", "-size", "40x30", "xc:#3366cc", image], check=True, timeout=20)
    return image


# A box the user pastes into; the box reports what it holds after every
# change: its images, how many of them are the page's own uploads, and its text.
PASTE_BOX_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>paste box</title></head>
<body><div id="box" contenteditable="true" style="height:300px">x</div>
<script>
function report(what) { return fetch("/report/" + encodeURIComponent(what) + "?" + Math.random()); }
const box = document.getElementById("box");
new MutationObserver(function () {
  report("box-images-" + box.querySelectorAll("img").length +
         "-uploads-" + box.querySelectorAll("img.upload").length);
  report("box-text-" + box.textContent);
}).observe(box, {childList: true, subtree: true, attributes: true, characterData: true});
HANDLER
</script></body></html>"""

# The usual handler of a web app that takes pasted screenshots: a paste with a
# file is the page's, which uploads it and shows it in place of the engine.
UPLOAD_HANDLER = """
box.addEventListener("paste", function (e) {
  const files = Array.from(e.clipboardData.files);
  if (!files.length) return;
  e.preventDefault();
  const img = document.createElement("img");
  img.className = "upload";
  img.src = URL.createObjectURL(files[0]);
  box.appendChild(img);
});"""

# Either handler: a pasted image is the page's upload or the engine's image.
IMAGE_PASTES = [(UPLOAD_HANDLER, 1), ("", 0)]
IMAGE_PASTE_IDS = ["page-uploads", "engine-pastes"]


def box_images(reports):
    """What the box told of its images after something was pasted into it."""
    return [r for r in reports if r.startswith("box-images-") and r != "box-images-0-uploads-0"]
