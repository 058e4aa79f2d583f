"""Fixtures of the end-to-end tests: the production binary, black-box, in the
fake internet (see fakenet/). Each test gets a fresh home folder; the HTTPS
server and the X display are shared by the session."""
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.parse

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "fakenet"))
import world  # noqa: E402

wait_for = world.wait_for


def pytest_addoption(parser):
    parser.addoption("--zorvane", required=True, help="the shell binary")
    parser.addoption("--build-dir", required=True)
    parser.addoption("--artifacts", default=None, help="where screenshots of failures go")


@pytest.fixture(scope="session")
def net(tmp_path_factory):
    if "ZV_FAKENET" not in os.environ:
        pytest.exit("run the end-to-end tests through tests/e2e/run.sh (the fake internet)", returncode=2)
    base = tmp_path_factory.mktemp("net")
    site = world.fresh_site(str(base / "site"))
    server = world.Server(site, str(base / "requests.log"))
    yield server
    server.stop()


@pytest.fixture(scope="session")
def display():
    d = world.Display()
    yield d
    d.stop()


@pytest.fixture
def home(tmp_path):
    h = world.Home(str(tmp_path / "home"))
    yield h
    h.stop()


@pytest.fixture(scope="session", autouse=True)
def session_buses():
    yield
    for h in world.Home.living:
        h.stop()


class Desktop:
    """What a test drives: the shell process, its windows and what it left behind."""

    def __init__(self, request, net, display, home):
        self.binary = os.path.abspath(request.config.getoption("--zorvane"))
        self.build_dir = request.config.getoption("--build-dir")
        # Same library, configuration chosen by the test (see test_shell.cpp).
        self.test_shell = os.path.join(self.build_dir, "zorvane-test-shell")
        self.artifacts = request.config.getoption("--artifacts")
        self.net, self.display, self.home = net, display, home
        self.site = net.root
        self.processes = []
        self.node = request.node

    # --- the shell
    def start(self, binary=None, env=None, args=()):
        e = self.home.env(self.display.name)
        e.update(env or {})
        log = os.path.join(self.home.base, f"shell-{len(self.processes)}.log")
        p = world.ShellProcess(binary or self.binary, e, log, args)
        self.processes.append(p)
        return p

    def start_local(self, folder, pages, env=None, binary=None, args=()):
        """Starts the test shell (or `binary`) on local pages written into `folder`:
        `pages` maps file names to their HTML, and the first one is the main
        window's page."""
        folder.mkdir()
        for name, html in pages.items():
            (folder / name).write_text(html)
        return self.start(binary=binary or self.test_shell, env=env,
                          args=["--main-url", next(iter(pages)), "--local-dir", str(folder), "--no-updater",
                                *args])

    def stop_all(self):
        for p in self.processes:
            p.kill()

    # --- the server
    def requests(self, host=None):
        out = []
        for line in self.net.requests():
            method, h, path = line.split(" ", 2)
            if host is None or h == host:
                out.append(path if host else f"{h}{path}")
        return out

    def wait_request(self, host, path, timeout=30):
        return wait_for(lambda: path in self.requests(host), timeout=timeout,
                        what=f"a request for {host}{path} (seen: {self.requests()[-8:]})")

    def count_requests(self, host, path):
        return self.requests(host).count(path)

    def add_page(self, host, path, html):
        target = os.path.join(self.site, host, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8") as f:
            f.write(html)

    def add_file(self, host, path, data):
        target = os.path.join(self.site, host, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)

    # --- the display
    def xdotool(self, *args, check=True):
        r = subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": self.display.name},
                           capture_output=True, text=True, timeout=20)
        if check and r.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(args)}: {r.stderr.strip()}")
        return r.stdout.strip()

    def windows(self, title):
        out = self.xdotool("search", "--onlyvisible", "--name", f"^{re.escape(title)}$", check=False)
        found = [w for w in out.split() if w]
        if title == PRODUCT:
            # The main window's title is its page's: it is found by its role too.
            found += [w for w in self.main_windows() if w not in found]
        return found

    def main_windows(self):
        out = self.xdotool("search", "--onlyvisible", "--class", f"^{PRODUCT}$", check=False)
        return [w for w in out.split() if w and self.window_role(w) == "main"]

    def window_role(self, window):
        out = subprocess.run(["xprop", "-id", window, "WM_WINDOW_ROLE"], capture_output=True, text=True,
                             env={**os.environ, "DISPLAY": self.display.name}, timeout=10).stdout
        return out.split("=", 1)[1].strip().strip('"') if "=" in out else None

    def window_title(self, window):
        return self.xdotool("getwindowname", window, check=False)

    def wait_window(self, title, timeout=30):
        return wait_for(lambda: (self.windows(title) or [None])[0], timeout=timeout,
                        what=f"a window titled {title!r}")

    def wait_no_window(self, title, timeout=20):
        wait_for(lambda: not self.windows(title), timeout=timeout, what=f"no window titled {title!r}")

    def geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return {k: int(v) for k, v in values.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}

    def key(self, window, keys):
        self.xdotool("windowactivate", "--sync", window, check=False)
        time.sleep(0.2)
        self.xdotool("key", "--clearmodifiers", keys)

    def click(self, window, x, y):
        """Clicks at (x, y) of the web page in `window` (the menu bar's height included)."""
        self.xdotool("windowactivate", "--sync", window, check=False)
        self.xdotool("mousemove", "--window", window, str(x), str(y))
        time.sleep(0.1)
        self.xdotool("click", "1")

    def close(self, window):
        subprocess.run(["wmctrl", "-i", "-c", window], env={**os.environ, "DISPLAY": self.display.name},
                       timeout=20, check=False)

    def screenshot(self, name):
        if not self.artifacts:
            return None
        os.makedirs(self.artifacts, exist_ok=True)
        path = os.path.join(self.artifacts, name + ".png")
        self.display.screenshot(path)
        return path


@pytest.hookimpl(tryfirst=True, hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" and report.failed:
        desktop = item.funcargs.get("desktop")
        if desktop:
            shot = desktop.screenshot(re.sub(r"[^A-Za-z0-9_.-]", "_", item.nodeid))
            logs = "\n".join(f"--- shell log {i}:\n{p.output()[-3000:]}" for i, p in enumerate(desktop.processes))
            report.sections.append(("shell", f"screenshot: {shot}\n{logs}\nrequests: {desktop.requests()[-20:]}"))


@pytest.fixture
def desktop(request, net, display, home):
    net.clear_log()
    d = Desktop(request, net, display, home)
    yield d
    d.stop_all()


HOME_HOST = "app.zorvane.com"
PRODUCT = "Zorvane"  # the main window's title while its page has none


def reports(desktop):
    """What the home host's page told, in order: each request for /report/WHAT."""
    return [urllib.parse.unquote(p[len("/report/"):].split("?")[0]) for p in desktop.requests(HOME_HOST)
            if p.startswith("/report/")]


def wait_report(desktop, what, timeout=20):
    wait_for(lambda: what in reports(desktop), timeout=timeout, what=f"{what!r} (seen: {reports(desktop)})")


@pytest.fixture
def scenario(desktop, home):
    """Replaces the hosted app's home page for one test and starts the shell on it."""
    index = os.path.join(desktop.site, HOME_HOST, "index.html")
    with open(index, encoding="utf-8") as f:
        original = f.read()
    write_file(os.path.join(home.app_config, ".first-run-done"), "1")

    def start(html, binary=None, env=None, args=()):
        write_file(index, html)
        shell = desktop.start(binary=binary, env=env, args=args)
        window = desktop.wait_window("Zorvane")
        desktop.wait_request(HOME_HOST, "/")
        time.sleep(1.0)  # the page's scripts have run
        return shell, window

    yield start
    write_file(index, original)



def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode) as f:
        f.write(data)


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.unlink(path)
