#!/usr/bin/env python3
"""The offline demo: the stand-in hosted app and sign-in provider served in the
fake internet, and the real shell on your display (or on a virtual one, with a
screenshot, when there is none). Links that would leave for your browser or
mail program are printed instead. Run through scripts/demo."""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e", "fakenet"))
import world  # noqa: E402


def main():
    binary = sys.argv[1]
    # Under the fake internet's work folder, which scripts/demo removes at the end.
    base = tempfile.mkdtemp(prefix="zorvane-demo-", dir=os.environ.get("ZV_FAKENET"))
    site = world.fresh_site(os.path.join(base, "site"))
    server = world.Server(site, os.path.join(base, "requests.log"))
    home = world.Home(os.path.join(base, "home"))
    display = None
    screen = os.environ.get("DISPLAY")
    if not screen:
        display = world.Display()
        screen = display.name
    env = home.env(screen)
    if not display:
        env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)  # a real display may have a GPU
    if os.environ.get("XAUTHORITY"):
        env["XAUTHORITY"] = os.environ["XAUTHORITY"]
    shell = world.ShellProcess(binary, env, os.path.join(base, "shell.log"))
    print(f"Zorvane Desktop is running (profile in {home.base}). Close its window to end the demo.")
    seen = 0
    try:
        if display:
            world.wait_for(lambda: os.path.exists(os.path.join(home.app_config, ".first-run-done")), timeout=30)
            time.sleep(8)
            shot = os.path.join(os.getcwd(), "build", "demo.png")
            display.screenshot(shot)
            print(f"No display found: ran on a virtual one; screenshot in {shot}")
            shell.kill()
        while shell.alive():
            opened = home.opened()
            for url in opened[seen:]:
                print(f"[demo] handed to the desktop (browser / mail program): {url}")
            seen = len(opened)
            time.sleep(0.3)
    except KeyboardInterrupt:
        shell.kill()
    finally:
        server.stop()
        home.stop()
        if display:
            display.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
