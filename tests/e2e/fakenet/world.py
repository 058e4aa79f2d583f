"""A desktop in the fake internet: the HTTPS server, an X display with a window
manager, a private home with a recording default browser / mail program /
package installer, and the shell started in it. Used by the end-to-end tests
and by the offline demo. Must run inside sandbox.sh."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
SITE = os.path.join(REPO, "demo", "site")


def end_process(proc, limit=5):
    """Ends the child process `proc` (a subprocess.Popen) if it still runs: asks
    it to stop (SIGTERM), and kills it when it has not stopped within `limit`
    seconds."""
    if proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=limit)


def run_in_fakenet(command, prefix):
    """Runs `command` inside sandbox.sh from outside it, in a fresh work folder
    that is removed afterwards (with everything the command kept under
    $ZV_FAKENET); returns the command's exit status."""
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        return subprocess.run([os.path.join(HERE, "sandbox.sh"), work, *command]).returncode
    finally:
        shutil.rmtree(work, ignore_errors=True)


RECORDER = """#!/bin/sh
# Stands in for the default browser, mail program and package installer.
printf '%s\\n' "$1" >> "$ZV_OPENED_LOG"
"""

DESKTOP_ENTRY = """[Desktop Entry]
Type=Application
Name=Recorder
Exec={exe} %u
NoDisplay=true
MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;application/vnd.debian.binary-package;
"""

MIMEAPPS = """[Default Applications]
x-scheme-handler/https=zv-recorder.desktop
x-scheme-handler/http=zv-recorder.desktop
x-scheme-handler/mailto=zv-recorder.desktop
application/vnd.debian.binary-package=zv-recorder.desktop
"""


def wait_for(predicate, timeout=20.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


class Server:
    def __init__(self, root, log):
        fakenet = os.environ["ZV_FAKENET"]
        self.root, self.log = root, log
        ready = os.path.join(os.path.dirname(log), "server.ready")
        if os.path.exists(ready):
            os.unlink(ready)
        self.proc = subprocess.Popen(
            ["python3", os.path.join(HERE, "server.py"), "--root", root, "--log", log,
             "--cert", os.path.join(fakenet, "server.pem"), "--key", os.path.join(fakenet, "server.key"),
             "--ready", ready])
        wait_for(lambda: os.path.exists(ready), what="the HTTPS server")

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f]

    def clear_log(self):
        open(self.log, "w").close()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Display:
    """Xvfb with openbox. screens: list of (width, height); more than one gives Xinerama monitors."""

    def __init__(self, screens=((1920, 1080),), number=None):
        self.number = number or self._free_number()
        self.name = f":{self.number}"
        args = ["Xvfb", self.name, "-nolisten", "tcp", "-noreset"]
        for i, (w, h) in enumerate(screens):
            args += ["-screen", str(i), f"{w}x{h}x24"]
        if len(screens) > 1:
            args.append("+xinerama")
        self.xvfb = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{self.number}"), what="Xvfb")
        env = dict(os.environ, DISPLAY=self.name)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.3)

    @staticmethod
    def _free_number():
        n = 90
        while os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
            n += 1
        return n

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.name, "-window", "root", path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)

    def stop(self):
        for p in (self.wm, self.xvfb):
            end_process(p)


class Home:
    """A private HOME with XDG folders and the recording default handler."""

    def __init__(self, base):
        self.base = base
        self.config = os.path.join(base, "config")
        self.data = os.path.join(base, "data")
        self.cache = os.path.join(base, "cache")
        self.runtime = os.path.join(base, "runtime")
        # The shell's temporary files (an update's installer) stay in the test's home.
        self.tmp = os.path.join(base, "tmp")
        self.opened_log = os.path.join(base, "opened.log")
        for d in (self.config, self.data, self.cache, self.runtime, self.tmp):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        recorder = os.path.join(base, "recorder.sh")
        with open(recorder, "w") as f:
            f.write(RECORDER)
        os.chmod(recorder, 0o755)
        apps = os.path.join(self.data, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "zv-recorder.desktop"), "w") as f:
            f.write(DESKTOP_ENTRY.format(exe=recorder))
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write(MIMEAPPS)
        # A session bus of its own, as a desktop session has: otherwise every
        # shell autolaunches one that outlives the test.
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                    env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": base,
                                         "XDG_DATA_HOME": self.data, "XDG_RUNTIME_DIR": self.runtime})
        self.bus_address = self.bus.stdout.readline().strip()
        Home.living.append(self)

    living = []

    def stop(self):
        if self.bus and self.bus.poll() is None:
            self.bus.kill()
            self.bus.wait(timeout=10)
        self.bus = None
        # A killed bus leaves its socket behind in /tmp.
        for part in self.bus_address.split(";")[0].split(","):
            if part.startswith("unix:path="):
                try:
                    os.unlink(part[len("unix:path="):])
                except OSError:
                    pass

    @property
    def app_config(self):
        return os.path.join(self.config, "com.zorvane.desktop")

    @property
    def app_data(self):
        return os.path.join(self.data, "com.zorvane.desktop")

    def opened(self):
        if not os.path.exists(self.opened_log):
            return []
        with open(self.opened_log, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f]

    def env(self, display):
        return {
            "HOME": self.base,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": self.cache,
            "XDG_RUNTIME_DIR": self.runtime,
            "TMPDIR": self.tmp,
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "DISPLAY": display,
            "ZV_OPENED_LOG": self.opened_log,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            # Xvfb has no GPU device to share buffers through.
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "GTK_A11Y": "none",
            "LANG": "C.UTF-8",
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        }


class ShellProcess:
    def __init__(self, exe, env, log_path, args=()):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.proc = subprocess.Popen([exe, *args], env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)

    def output(self):
        self.log.flush()
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait(self, timeout=20):
        return self.proc.wait(timeout=timeout)

    def alive(self):
        return self.proc.poll() is None

    def kill(self):
        if self.alive():
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(timeout=10)


def fresh_site(dest):
    """Copies the stand-in web (demo/site) to `dest` so a test can add pages."""
    if os.path.exists(dest):
        shutil.rmtree(dest)
    shutil.copytree(SITE, dest)
    return dest


def new_tempdir(prefix):
    return tempfile.mkdtemp(prefix=prefix)
