"""The shell comes back by itself: a service that drops connections or never
answers, a web process that dies, and Reload when no page is alive."""
import os
import signal
import subprocess
import time

import pytest
from conftest import HOME_HOST, remove, wait_for, write_file


def site_control(desktop, name):
    return os.path.join(desktop.site, HOME_HOST, name)


@pytest.fixture
def service(desktop):
    """Switches the home host between answering, dropping connections and hanging."""
    class Service:
        def drop(self):
            write_file(site_control(desktop, ".drop"), "")

        def hang(self):
            write_file(site_control(desktop, ".hang"), "")

        def answer(self):
            remove(site_control(desktop, ".drop"))
            remove(site_control(desktop, ".hang"))

    s = Service()
    yield s
    s.answer()


def failures(shell):
    return shell.output().count("could not be loaded")


def start_on_home(desktop, home):
    write_file(os.path.join(home.app_config, ".first-run-done"), "1")
    shell = desktop.start()
    return shell, desktop.wait_window("Zorvane")


def page_loaded(desktop):
    """The home page really arrived: its style sheet was asked for."""
    return "/app.css" in desktop.requests(HOME_HOST)


def web_processes(shell_pid):
    """The engine's web processes started by the shell (through its sandbox, if any)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            pid = int(entry)
            ancestor = pid
            while ancestor > 1:
                with open(f"/proc/{ancestor}/stat") as f:
                    ancestor = int(f.read().rsplit(")", 1)[1].split()[1])
                if ancestor == shell_pid:
                    found.append(pid)
                    break
        except (OSError, ValueError, IndexError):
            continue
    return found


def kill_web_processes(shell):
    pids = wait_for(lambda: web_processes(shell.proc.pid), what="the shell's web process")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)


def test_dropped_connections_show_the_shells_page_then_the_home_page_by_itself(desktop, home, service):
    service.drop()
    shell, window = start_on_home(desktop, home)
    wait_for(lambda: "could not be loaded" in shell.output(), what="the failed load in the log")
    time.sleep(1.5)
    desktop.screenshot("recovery-unreachable")
    assert not page_loaded(desktop)
    # Retries come by themselves, a few seconds apart.
    wait_for(lambda: desktop.count_requests(HOME_HOST, "/") >= 2, timeout=10, what="an automatic retry")
    service.answer()
    wait_for(lambda: page_loaded(desktop), timeout=30, what="the home page after the service came back")
    assert shell.alive()
    time.sleep(1)
    desktop.screenshot("recovery-back")


def test_a_load_that_never_answers_ends_on_the_shells_page(desktop, home, service):
    service.hang()
    shell, window = start_on_home(desktop, home)
    desktop.wait_request(HOME_HOST, "/")
    time.sleep(2)
    desktop.screenshot("recovery-loading")  # the progress bar while it waits
    wait_for(lambda: "no answer" in shell.output(), timeout=45, what="the shell giving up on the load")
    time.sleep(1.5)
    desktop.screenshot("recovery-no-answer")
    service.answer()
    wait_for(lambda: page_loaded(desktop), timeout=30, what="the home page after the service answered")


def test_ctrl_r_on_the_shells_page_loads_the_failed_address(desktop, home, service):
    service.drop()
    shell, window = start_on_home(desktop, home)
    # After three failures the next automatic retry is twelve seconds away.
    wait_for(lambda: failures(shell) >= 3, timeout=20, what="three failed attempts")
    time.sleep(0.5)
    desktop.key(window, "ctrl+r")
    wait_for(lambda: failures(shell) >= 4, timeout=3, what="a load for Ctrl+R")
    service.answer()
    desktop.key(window, "ctrl+r")
    wait_for(lambda: page_loaded(desktop), timeout=5, what="the page for Ctrl+R")


def test_a_dead_web_process_is_reloaded_and_a_crash_loop_waits_for_reload(desktop, home):
    shell, window = start_on_home(desktop, home)
    wait_for(lambda: page_loaded(desktop), what="the home page")
    desktop.net.clear_log()
    kill_web_processes(shell)
    wait_for(lambda: page_loaded(desktop), timeout=15, what="the page loaded again after the crash")
    assert "crashed" in shell.output()

    # Dying again right away: the shell's page, and Reload brings the page back.
    time.sleep(1)
    desktop.net.clear_log()
    kill_web_processes(shell)
    wait_for(lambda: shell.output().count("crashed") >= 2, timeout=10, what="the second crash")
    time.sleep(2)
    desktop.screenshot("recovery-crashed")
    assert not page_loaded(desktop)
    desktop.key(window, "ctrl+r")
    wait_for(lambda: page_loaded(desktop), timeout=15, what="the page for Ctrl+R after the crash")
    assert shell.alive()


def test_an_http_error_answer_is_the_services_own_page(desktop, home, scenario):
    write_file(os.path.join(desktop.site, HOME_HOST, "broken", "index.html"),
               "<!doctype html><title>Service error</title><p>the service's own error page</p>")
    write_file(os.path.join(desktop.site, HOME_HOST, "broken", "index.html.status"), "500")
    try:
        shell, window = scenario("<!doctype html><script>location.href = '/broken/';</script>")
        desktop.wait_request(HOME_HOST, "/broken/")
        time.sleep(5)  # longer than the first automatic retry would wait
        assert desktop.count_requests(HOME_HOST, "/broken/") == 1
        assert "could not be loaded" not in shell.output()
    finally:
        remove(os.path.join(desktop.site, HOME_HOST, "broken"))


def test_a_hung_page_offers_wait_or_reload_and_reload_brings_it_back(desktop, home, scenario):
    # Busy forever on its first load only: the reloaded page is calm.
    shell, window = scenario("""<!doctype html><body><p>calm</p><script>
        if (!localStorage.getItem('hung')) {
            localStorage.setItem('hung', '1');
            setTimeout(() => { for (;;) {} }, 300);
        }</script></body>""")
    time.sleep(1)
    # The engine notices a hung page when it waits for an answer, as for input.
    desktop.click(window, 400, 300)
    desktop.key(window, "Down")
    time.sleep(10)
    desktop.screenshot("recovery-unresponsive")
    loads = desktop.count_requests(HOME_HOST, "/")
    desktop.key(window, "alt+r")
    wait_for(lambda: "ending the unresponsive page" in shell.output(), timeout=10,
             what="the shell ending the hung page")
    wait_for(lambda: desktop.count_requests(HOME_HOST, "/") > loads, timeout=15,
             what="the page loaded again")
    assert shell.alive()


def test_a_popup_that_cannot_load_shows_a_short_page_and_does_not_retry(desktop, home, scenario):
    control = os.path.join(desktop.site, "accounts.google.com", ".drop")
    write_file(control, "")
    try:
        shell, window = scenario("""<!doctype html><script>setTimeout(function () {
            window.open("https://accounts.google.com/signin/stay.html", "p"); }, 100);</script>""")
        popup = desktop.wait_window("Sign in")
        desktop.wait_request("accounts.google.com", "/signin/stay.html")
        wait_for(lambda: "could not be loaded" in shell.output(), what="the failed popup load")
        time.sleep(6)  # longer than a main window's first automatic retry
        desktop.screenshot("recovery-popup")
        assert desktop.count_requests("accounts.google.com", "/signin/stay.html") == 1
        assert desktop.windows("Sign in") == [popup]
    finally:
        remove(control)


def test_the_network_coming_back_retries_at_once(desktop, home, service):
    # The fake internet has no default route, which the desktop's network
    # monitor reads as "no network"; adding one is the network coming back.
    service.drop()
    shell, window = start_on_home(desktop, home)
    try:
        wait_for(lambda: failures(shell) >= 3, timeout=20, what="three failed attempts")
        time.sleep(0.5)  # the next automatic retry is twelve seconds away
        service.answer()
        subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
        wait_for(lambda: page_loaded(desktop), timeout=5, what="the page as soon as the network is back")
    finally:
        subprocess.run(["ip", "route", "del", "default", "dev", "lo"], check=False)
