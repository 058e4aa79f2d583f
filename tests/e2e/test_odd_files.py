"""Odd things in the profile: a FIFO in place of a file the shell reads at
start-up, and relative XDG base directory values. The shell must load its
page at once and end when its window is closed; a download still finds a
folder."""
import os

import pytest
from conftest import HOME_HOST, wait_for, write_file


@pytest.mark.parametrize("folder, name", [
    ("config", ".zoom.json"),
    ("config", ".window-state.json"),
    ("data", ".cookies"),
])
def test_fifo_in_place_of_a_file_is_passed_over(desktop, home, folder, name):
    write_file(os.path.join(home.app_config, ".first-run-done"), "1")
    base = home.app_config if folder == "config" else home.app_data
    os.makedirs(base, exist_ok=True)
    # Nobody ever writes into it: a reader that opened it the usual way would wait forever.
    os.mkfifo(os.path.join(base, name))
    shell = desktop.start()
    desktop.wait_request(HOME_HOST, "/", timeout=30)
    desktop.close(desktop.wait_window("Zorvane"))
    assert shell.wait(timeout=20) == 0


@pytest.mark.parametrize("variable, default", [
    ("XDG_DATA_HOME", os.path.join(".local", "share")),
    ("XDG_CONFIG_HOME", ".config"),
])
def test_relative_base_folder_is_ignored_for_the_default(desktop, home, variable, default):
    relative = f"zv-relative-{os.getpid()}/path"
    shell = desktop.start(env={variable: relative})
    window = desktop.wait_window("Zorvane")
    # A first start: the first-run marker goes into the default configuration folder.
    desktop.wait_request(HOME_HOST, "/login?utm_source=desktop&utm_campaign=zorvane-desktop&utm_medium=linux")
    own = os.path.join(home.base, default, "com.zorvane.desktop")
    wait_for(lambda: os.path.isdir(own), what=f"the shell's folder in {default}")
    desktop.close(window)
    assert shell.wait(timeout=20) == 0
    # Nothing below the working folder, which the shell shares with this test.
    assert not os.path.exists(os.path.join(os.getcwd(), relative.split("/")[0]))
    assert "cannot be determined" not in shell.output()


DOWNLOAD_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>download</title><style>
body { margin: 0; } a { position: fixed; left: 0; top: 0; width: 600px; height: 90px; display: block; }
</style></head><body><a href="/files/odd.csv">Export</a></body></html>"""


def test_fifo_in_place_of_the_user_dirs_file_is_passed_over_by_the_shell(desktop, home, scenario):
    # GLib reads this file with a blocking open the first time a folder is asked
    # for; the shell's own folders (the download folder here) never ask it then.
    # GTK's file chooser does ask GLib, and would wait.
    os.mkfifo(os.path.join(home.config, "user-dirs.dirs"))
    desktop.add_file(HOME_HOST, "/files/odd.csv", b"a,b\r\n")
    desktop.add_file(HOME_HOST, "/files/odd.csv.headers", b'Content-Disposition: attachment; filename="odd.csv"\n')
    shell, window = scenario(DOWNLOAD_PAGE)
    desktop.click(window, 200, 40)
    target = os.path.join(home.base, "Downloads", "odd.csv")
    wait_for(lambda: os.path.exists(target), what="the download in ~/Downloads")
    desktop.close(window)
    assert shell.wait(timeout=20) == 0
