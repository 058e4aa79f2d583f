"""Windows reopen where they were: geometry saved at close and restored at the
next start, maximized state, monitors that come and go, and a kill during a save."""
import json
import os
import random
import subprocess
import time

from conftest import wait_for, write_file


def state_file(home):
    return os.path.join(home.app_config, ".window-state.json")


def start_main(desktop, home):
    write_file(os.path.join(home.app_config, ".first-run-done"), "1")
    shell = desktop.start()
    window = desktop.wait_window("Zorvane")
    time.sleep(0.8)  # mapped and restored
    return shell, window


def settle(desktop, window, expect):
    """Waits until the window's geometry has the expected values (within a few pixels)."""
    def ok():
        g = desktop.geometry(window)
        return g if all(abs(g[k] - v) <= 2 for k, v in expect.items()) else None
    return wait_for(ok, timeout=10, what=f"geometry {expect} (now {desktop.geometry(window)})")


def net_wm_state(desktop, window):
    out = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], capture_output=True, text=True,
                         env={**os.environ, "DISPLAY": desktop.display.name}, timeout=10).stdout
    return out


def wmctrl(desktop, *args):
    subprocess.run(["wmctrl", *args], env={**os.environ, "DISPLAY": desktop.display.name}, timeout=10, check=False)


def close_and_wait(desktop, shell, window):
    desktop.close(window)
    assert shell.wait(timeout=30) == 0


def test_moved_and_resized_window_reopens_where_it_was(desktop, home):
    shell, window = start_main(desktop, home)
    desktop.xdotool("windowsize", window, "1200", "760")
    desktop.xdotool("windowmove", window, "150", "90")
    g = settle(desktop, window, {"WIDTH": 1200, "HEIGHT": 760})
    time.sleep(0.5)
    g = desktop.geometry(window)
    close_and_wait(desktop, shell, window)
    saved = json.load(open(state_file(home)))["main"]
    assert (saved["width"], saved["height"]) == (1200, 760)

    shell, window = start_main(desktop, home)
    settle(desktop, window, {"X": g["X"], "Y": g["Y"], "WIDTH": 1200, "HEIGHT": 760})
    close_and_wait(desktop, shell, window)


def test_maximized_window_reopens_maximized_with_its_normal_geometry_behind(desktop, home):
    shell, window = start_main(desktop, home)
    desktop.xdotool("windowsize", window, "1100", "700")
    desktop.xdotool("windowmove", window, "200", "120")
    settle(desktop, window, {"WIDTH": 1100, "HEIGHT": 700})
    time.sleep(0.5)
    normal = desktop.geometry(window)
    wmctrl(desktop, "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz")
    wait_for(lambda: "MAXIMIZED_HORZ" in net_wm_state(desktop, window), what="maximized")
    time.sleep(0.5)
    close_and_wait(desktop, shell, window)
    saved = json.load(open(state_file(home)))["main"]
    assert saved["maximized"] is True
    assert (saved["width"], saved["height"]) == (1100, 700)

    shell, window = start_main(desktop, home)
    wait_for(lambda: "MAXIMIZED_HORZ" in net_wm_state(desktop, window), what="maximized again")
    wmctrl(desktop, "-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz")
    settle(desktop, window, {"X": normal["X"], "Y": normal["Y"], "WIDTH": 1100, "HEIGHT": 700})
    close_and_wait(desktop, shell, window)


def test_window_saved_on_a_monitor_that_is_gone_opens_at_the_default_position(desktop, home):
    # Saved on a second monitor to the right of this display's only one (Xvfb
    # cannot lay out two monitors side by side, so the file says where it was).
    entry = {"width": 1100, "height": 700, "x": 2400, "y": 100, "prev_x": 2400, "prev_y": 100,
             "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
    write_file(state_file(home), json.dumps({"main": entry}, indent=2))
    shell, window = start_main(desktop, home)
    g = settle(desktop, window, {"WIDTH": 1100, "HEIGHT": 700})
    assert g["X"] < 1920 - 100 and g["Y"] < 1080 - 100
    close_and_wait(desktop, shell, window)


def test_kill_during_saves_never_leaves_a_broken_file(desktop, home):
    rng = random.Random(7)
    for _ in range(5):
        shell, window = start_main(desktop, home)
        desktop.xdotool("windowmove", window, str(rng.randint(0, 300)), str(rng.randint(0, 200)))
        time.sleep(0.3)
        desktop.close(window)
        time.sleep(rng.random() * 0.05)
        shell.kill()
        if os.path.exists(state_file(home)):
            data = json.load(open(state_file(home)))  # never truncated
            assert set(data["main"]) >= {"width", "height", "x", "y", "prev_x", "prev_y"}


def test_popup_reusing_a_label_opens_at_its_saved_geometry(desktop, home):
    entry = {"width": 520, "height": 680, "x": 900, "y": 300, "prev_x": 900, "prev_y": 300,
             "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
    write_file(state_file(home), json.dumps({"signin-0": entry}, indent=2))
    index = os.path.join(desktop.site, "app.zorvane.com", "index.html")
    original = open(index, encoding="utf-8").read()
    write_file(index, """<!doctype html><title>p</title><script>setTimeout(function () {
      window.open("https://accounts.google.com/signin/stay.html", "a", "left=100,top=60,width=800,height=600");
    }, 300);</script>""")
    try:
        shell, window = start_main(desktop, home)
        popup = desktop.wait_window("Sign in")
        g = settle(desktop, popup, {"WIDTH": 520, "HEIGHT": 680})
        time.sleep(0.8)
        g = desktop.geometry(popup)
        assert abs(g["X"] - 900) <= 30 and abs(g["Y"] - 300) <= 40, g  # not the requested (100, 60)
        desktop.close(popup)
        desktop.wait_no_window("Sign in")
        close_and_wait(desktop, shell, window)
    finally:
        write_file(index, original)


def test_leftovers_of_killed_saves_are_removed_by_the_next_save(desktop, home):
    ended = subprocess.Popen(["true"])
    ended.wait()
    os.makedirs(home.app_config, exist_ok=True)
    stale = os.path.join(home.app_config, f"..window-state.json.tmp-{ended.pid}-0")
    live = os.path.join(home.app_config, f"..window-state.json.tmp-{os.getpid()}-0")
    for path in (stale, live):
        write_file(path, '{"main": {"wid')
    shell, window = start_main(desktop, home)
    close_and_wait(desktop, shell, window)
    assert not os.path.exists(stale)
    assert os.path.exists(live)  # its writer is still running
    json.load(open(state_file(home)))



def maximize(desktop, window):
    wmctrl(desktop, "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz")
    wait_for(lambda: "MAXIMIZED_HORZ" in net_wm_state(desktop, window), what="maximized")


def test_normal_position_survives_runs_closed_maximized(desktop, home):
    def saved():
        return json.load(open(state_file(home)))["main"]

    # Run 1: moved by the user, closed where it stands.
    shell, window = start_main(desktop, home)
    before = desktop.geometry(window)
    desktop.xdotool("windowmove", window, "260", "140")
    wait_for(lambda: desktop.geometry(window)["X"] != before["X"], what="moved")
    time.sleep(0.5)
    normal = desktop.geometry(window)
    close_and_wait(desktop, shell, window)
    first = saved()
    assert (first["x"], first["y"]) != (0, 0) and first["maximized"] is False

    # Run 2: opens there, is maximized by the user straight away and closed so.
    shell, window = start_main(desktop, home)
    settle(desktop, window, {"X": normal["X"], "Y": normal["Y"]})
    maximize(desktop, window)
    time.sleep(0.5)
    close_and_wait(desktop, shell, window)
    assert saved()["maximized"] is True
    assert (saved()["prev_x"], saved()["prev_y"]) == (first["x"], first["y"])

    # Run 3: opens maximized and is closed so; its placement is no move.
    shell, window = start_main(desktop, home)
    wait_for(lambda: "MAXIMIZED_HORZ" in net_wm_state(desktop, window), what="opens maximized")
    time.sleep(0.5)
    close_and_wait(desktop, shell, window)
    assert saved()["maximized"] is True
    assert (saved()["prev_x"], saved()["prev_y"]) == (first["x"], first["y"])
    assert (saved()["width"], saved()["height"]) == (first["width"], first["height"])

    # Un-maximizing brings the window back to where run 1 left it.
    shell, window = start_main(desktop, home)
    wait_for(lambda: "MAXIMIZED_HORZ" in net_wm_state(desktop, window), what="opens maximized")
    wmctrl(desktop, "-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz")
    settle(desktop, window, {"X": normal["X"], "Y": normal["Y"],
                             "WIDTH": normal["WIDTH"], "HEIGHT": normal["HEIGHT"]})
    close_and_wait(desktop, shell, window)
    assert (saved()["x"], saved()["y"]) == (first["x"], first["y"])
    assert saved()["maximized"] is False
