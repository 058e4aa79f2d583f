"""Start-up of the production binary: the first-run address, the marker, the
main window, and a clean exit."""
import os
import subprocess
import time

import pytest
from conftest import wait_for, write_file

HOME_HOST = "app.zorvane.com"
FIRST_RUN = "/login?utm_source=desktop&utm_campaign=zorvane-desktop&utm_medium=linux"


def marker(home):
    return os.path.join(home.app_config, ".first-run-done")


def state_file(home):
    return os.path.join(home.app_config, ".window-state.json")


def test_version_and_help(desktop):
    out = subprocess.run([desktop.binary, "--version"], capture_output=True, text=True, timeout=20)
    assert out.returncode == 0 and out.stdout.strip() == "1.0.3"
    out = subprocess.run([desktop.binary, "--help"], capture_output=True, text=True, timeout=20)
    assert out.returncode == 0 and "QUZ_UPDATE_FEED" in out.stdout


def test_first_start_opens_the_first_run_address_and_writes_the_marker(desktop, home):
    shell = desktop.start()
    desktop.wait_request(HOME_HOST, FIRST_RUN)
    assert "/" not in desktop.requests(HOME_HOST)
    wait_for(lambda: os.path.exists(marker(home)), what="the first-run marker")
    with open(marker(home), "rb") as f:
        assert f.read() == b"1"
    window = desktop.wait_window("Zorvane")
    desktop.close(window)
    assert shell.wait() == 0

    # The second start shows the configured address and leaves the marker alone.
    before = os.stat(marker(home)).st_mtime_ns
    desktop.net.clear_log()
    shell = desktop.start()
    desktop.wait_request(HOME_HOST, "/")
    assert FIRST_RUN not in desktop.requests(HOME_HOST)
    assert os.stat(marker(home)).st_mtime_ns == before
    desktop.close(desktop.wait_window("Zorvane"))
    assert shell.wait() == 0


def test_saved_window_state_without_marker_counts_as_an_earlier_run(desktop, home):
    write_file(state_file(home), "{}")
    shell = desktop.start()
    desktop.wait_request(HOME_HOST, "/")
    assert FIRST_RUN not in desktop.requests(HOME_HOST)
    wait_for(lambda: os.path.exists(marker(home)), what="the first-run marker")
    desktop.close(desktop.wait_window("Zorvane"))
    assert shell.wait() == 0


def test_unwritable_configuration_folder_shows_the_first_run_address_every_time(desktop, home):
    # A file where the folder should be: nothing can be created inside it
    # (permissions would not stop root).
    write_file(home.app_config, "not a folder")
    for _ in range(2):
        desktop.net.clear_log()
        shell = desktop.start()
        desktop.wait_request(HOME_HOST, FIRST_RUN)
        desktop.close(desktop.wait_window("Zorvane"))
        assert shell.wait() == 0


def test_main_window_title_size_and_minimum(desktop, home):
    write_file(marker(home), "1")
    shell = desktop.start()
    window = desktop.wait_window("Zorvane")
    g = wait_for(lambda: (lambda g: g if g["WIDTH"] == 1440 else None)(desktop.geometry(window)),
                 what="the configured size")
    assert (g["WIDTH"], g["HEIGHT"]) == (1440, 900)
    desktop.xdotool("windowsize", window, "500", "300")
    time.sleep(0.5)
    g = desktop.geometry(window)
    assert g["WIDTH"] >= 1000 and g["HEIGHT"] >= 640
    desktop.close(window)
    assert shell.wait() == 0
    assert os.path.exists(state_file(home))


def test_configuration_without_main_window_fails_setup(desktop):
    shell = desktop.start(binary=desktop.test_shell, args=["--main-label", "Main", "--no-updater"])
    assert shell.wait() != 0
    assert 'Failed to setup app: the shell configuration declares no window labelled "main"' in shell.output()
