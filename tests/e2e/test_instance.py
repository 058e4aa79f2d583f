"""Ending cleanly on session signals, and one shell per profile."""
import json
import os
import signal
import subprocess
import time

import pytest
from conftest import HOME_HOST, wait_for, write_file


def start_main(desktop, home, env=None):
    write_file(os.path.join(home.app_config, ".first-run-done"), "1")
    shell = desktop.start(env=env)
    window = desktop.wait_window("Zorvane")
    time.sleep(0.8)  # mapped and restored
    return shell, window


def active_window(desktop):
    return desktop.xdotool("getactivewindow", check=False)


# Tells the fake server each width the page is laid out at: once it reports a
# new one, the shell has taken the window's new size too.
WIDTH_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>width</title></head><body><script>
function report() { fetch("/report/width/" + innerWidth).catch(function () {}); }
addEventListener("resize", report);
report();
</script></body></html>"""


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_session_signals_save_the_window_state_and_exit_0(desktop, home, scenario, sig):
    shell, window = scenario(WIDTH_PAGE)
    desktop.xdotool("windowsize", window, "1100", "700")
    wait_for(lambda: desktop.geometry(window)["WIDTH"] == 1100, what="the new size")
    wait_for(lambda: "/report/width/1100" in desktop.requests(HOME_HOST), timeout=20,
             what="the shell to take the new size")
    state = os.path.join(home.app_config, ".window-state.json")
    if os.path.exists(state):
        os.unlink(state)
    os.kill(shell.proc.pid, sig)
    assert shell.wait(timeout=20) == 0
    saved = json.load(open(state))["main"]
    assert (saved["width"], saved["height"]) == (1100, 700)


def test_a_second_start_raises_the_first_window_and_ends_with_0(desktop, home):
    first, window = start_main(desktop, home)
    desktop.xdotool("windowminimize", "--sync", window, check=False)
    wait_for(lambda: active_window(desktop) != window, timeout=5, what="the window minimized")
    second = desktop.start()
    assert second.wait(timeout=30) == 0
    wait_for(lambda: active_window(desktop) == window, timeout=10, what="the first window raised")
    time.sleep(1)
    assert desktop.windows("Zorvane") == [window]
    assert first.alive()


def test_without_a_session_bus_the_lock_keeps_one_shell_per_profile(desktop, home):
    no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(home.base, "no-bus")}
    first, window = start_main(desktop, home, env=no_bus)
    second = desktop.start(env=no_bus)
    assert second.wait(timeout=30) == 1
    assert "already running with this profile" in second.output()
    time.sleep(1)
    assert desktop.windows("Zorvane") == [window]
    assert first.alive()


def test_shells_on_different_profiles_run_side_by_side(desktop, home, tmp_path):
    import world
    first, window = start_main(desktop, home)
    other = world.Home(str(tmp_path / "other"))
    write_file(os.path.join(other.app_config, ".first-run-done"), "1")
    env = other.env(desktop.display.name)
    log = os.path.join(other.base, "shell.log")
    second = world.ShellProcess(desktop.binary, env, log)
    desktop.processes.append(second)
    wait_for(lambda: len(desktop.windows("Zorvane")) == 2, timeout=30, what="a second window")
    assert first.alive() and second.alive()
