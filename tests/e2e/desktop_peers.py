"""Real desktop services for the end-to-end tests, from Debian packages, each
in the test's own home and session bus:
- Dunst, a notification server (org.freedesktop.Notifications), that records
  every notification it shows through a rule's script and invokes a
  notification's default action on a left click, as a user's click does;
- PulseAudio with a null source: a virtual microphone."""
import json
import os
import subprocess
import time

import world

DUNSTRC = """[global]
    mouse_left_click = do_action, close_current
    default_action_name = "default"
    origin = top-right
    offset = 30x30
    width = 320
    font = Monospace 10
[record]
    appname = "*"
    script = {script}
"""

RECORD = """#!/bin/sh
# Called by dunst for every notification it shows.
printf '{"app": "%s", "summary": "%s", "body": "%s", "id": "%s"}\\n' \
  "$DUNST_APP_NAME" "$DUNST_SUMMARY" "$DUNST_BODY" "$DUNST_ID" >> "$ZV_NOTIFY_LOG"
"""


class NotificationServer:
    def __init__(self, home, display):
        self.home, self.display = home, display
        folder = os.path.join(home.base, "dunst")
        os.makedirs(folder, exist_ok=True)
        self.log = os.path.join(folder, "shown.log")
        script = os.path.join(folder, "record.sh")
        with open(script, "w") as f:
            f.write(RECORD)
        os.chmod(script, 0o755)
        config = os.path.join(folder, "dunstrc")
        with open(config, "w") as f:
            f.write(DUNSTRC.format(script=script))
        env = home.env(display.name)
        env["ZV_NOTIFY_LOG"] = self.log
        self.env = env
        self.proc = subprocess.Popen(["dunst", "-config", config], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        world.wait_for(self._owns_name, what="dunst on the session bus")

    def _owns_name(self):
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                            "string:org.freedesktop.Notifications"],
                           env=self.env, capture_output=True, text=True, timeout=10)
        return "boolean true" in r.stdout

    def shown(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait_shown(self, summary, timeout=30):
        return world.wait_for(lambda: [n for n in self.shown() if n["summary"] == summary], timeout=timeout,
                              what=f"a notification {summary!r} (shown: {self.shown()})")[0]

    def window(self):
        """Dunst's popup on the display."""
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Dunst"],
                           env=self.env, capture_output=True, text=True, timeout=10)
        return (r.stdout.split() or [None])[0]

    def stop(self):
        world.end_process(self.proc)


class VirtualMicrophone:
    """A PulseAudio server on the home's runtime folder whose only source is a
    null source, the default one."""

    NAME = "zv_microphone"

    def __init__(self, home):
        self.env = {"HOME": home.base, "XDG_RUNTIME_DIR": home.runtime, "XDG_CONFIG_HOME": home.config,
                    "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disable-shm=yes", "--load=module-native-protocol-unix",
             f"--load=module-null-source source_name={self.NAME}",
             "--load=module-always-sink"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        world.wait_for(self._ready, timeout=20, what="PulseAudio with the null source")
        subprocess.run(["pactl", "set-default-source", self.NAME], env=self.env, timeout=10,
                       capture_output=True)

    def _ready(self):
        r = subprocess.run(["pactl", "list", "short", "sources"], env=self.env, capture_output=True,
                           text=True, timeout=10)
        return self.NAME in r.stdout

    def recording_clients(self):
        r = subprocess.run(["pactl", "list", "short", "source-outputs"], env=self.env,
                           capture_output=True, text=True, timeout=10)
        return [line for line in r.stdout.splitlines() if line.strip()]

    def stop(self):
        world.end_process(self.proc)
