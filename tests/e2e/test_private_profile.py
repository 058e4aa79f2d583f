"""The profile is the user's alone: with the usual umask 022 the shell creates
its config folder, its data folder and the web profile 0700, tightens its own
folders that exist with wider modes at start, and writes its own files 0600.
Checked as another user too: nobody else can read the engine's cookie
database or local storage."""
import os
import stat
import subprocess

from test_bridge import REPORT, wait_reports

NOBODY = 65534
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>private</title></head><body><script>
""" + REPORT + """
document.cookie = "session=secret; max-age=3600; path=/";
localStorage.setItem("kept", "secret");
report("stored", document.cookie.indexOf("session=secret") >= 0 && localStorage.getItem("kept") === "secret");
</script></body></html>"""


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def readable_by_nobody(path):
    return subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                           "cat", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def open_ancestors(path):
    """Lets other users walk down to the home folder (a test's temporary folders
    are 0700), so that only the shell's own folders can stop them."""
    changed = []
    parent = os.path.dirname(os.path.abspath(path))
    while parent not in ("/", "/tmp"):
        changed.append((parent, mode(parent)))
        os.chmod(parent, mode(parent) | 0o711)
        parent = os.path.dirname(parent)
    return changed


def run_and_quit(desktop, scenario):
    old = os.umask(0o022)
    try:
        shell, window = scenario(PAGE)
    finally:
        os.umask(old)
    assert wait_reports(desktop, ["stored"])["stored"] is True
    shell.proc.terminate()  # as quitting: window state and cookies written
    shell.proc.wait(timeout=20)


def profile_files(home):
    found = {"cookies": None, "storage": None}
    for folder, _, files in os.walk(home.app_data):
        for name in files:
            path = os.path.join(folder, name)
            if name == "cookies.sqlite":
                found["cookies"] = path
            if "localstorage" in path.lower() and os.path.getsize(path) > 0:
                found["storage"] = path
    return found


def check_private(home):
    for folder in (home.app_config, home.app_data, os.path.join(home.app_data, "webview"),
                   os.path.join(home.app_data, "webview-cache")):
        assert mode(folder) == 0o700, (folder, oct(mode(folder)))
    state = os.path.join(home.app_config, ".window-state.json")
    assert mode(state) == 0o600, oct(mode(state))
    files = profile_files(home)
    assert files["cookies"] and files["storage"], files
    changed = open_ancestors(home.app_data)
    try:
        # The control: another user reaches the home folder itself.
        probe = os.path.join(os.path.dirname(home.app_data), "probe")
        with open(probe, "w") as f:
            f.write("x")
        os.chmod(probe, 0o644)
        assert readable_by_nobody(probe)
        for path in (files["cookies"], files["storage"], state):
            assert not readable_by_nobody(path), path
    finally:
        for path, m in reversed(changed):
            os.chmod(path, m)


def test_a_new_profile_is_private_whatever_the_umask(desktop, home, scenario):
    run_and_quit(desktop, scenario)
    check_private(home)


def test_existing_folders_of_the_shell_are_tightened_at_start(desktop, home, scenario):
    for folder in (home.app_config, os.path.join(home.app_data, "webview")):
        os.makedirs(folder, exist_ok=True)
    for folder in (home.app_config, home.app_data, os.path.join(home.app_data, "webview")):
        os.chmod(folder, 0o755)
    run_and_quit(desktop, scenario)
    check_private(home)
