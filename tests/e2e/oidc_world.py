"""A certified OpenID provider (npm oidc-provider) as accounts.google.com and a
certified relying party (npm openid-client) as the hosted app, in one node
process (tests/e2e/oidc/world.mjs) to which the fake internet forwards both
hosts. Its packages are installed by tests/e2e/oidc/install.sh (run.sh does)."""
import http.client
import json
import os
import shutil
import subprocess

import pytest

import world

HERE = os.path.dirname(os.path.abspath(__file__))
HOSTS = ("app.zorvane.com", "accounts.google.com")


class OidcWorld:
    def __init__(self, port, proc, log):
        self.port, self.proc, self.log = port, proc, log

    def _get(self, path):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        try:
            conn.request("GET", path)
            return json.loads(conn.getresponse().read())
        finally:
            conn.close()

    def control(self, mode=None, answer=None, deny=None, opens=None, signout=False):
        """The response mode of the next sign-ins; whether the app's callback
        answers with a redirect home or with a page of its own; whether the user
        cancels at the consent page; how many signed-out pages open the popup;
        signout ends the app's sessions."""
        query = {"mode": mode, "answer": answer, "deny": None if deny is None else int(deny),
                 "opens": opens, "signout": 1 if signout else None}
        return self._get("/control?" + "&".join(f"{k}={v}" for k, v in query.items() if v is not None))

    def stats(self):
        """What the app saw: callbacks (their methods), code exchanges, errors,
        and how many signed-in pages it served."""
        return self._get("/stats")

    def output(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()


@pytest.fixture
def oidc(desktop, tmp_path):
    if os.environ.get("ZV_E2E_SKIP_OIDC") == "1":
        pytest.skip("ZV_E2E_SKIP_OIDC=1: the OpenID sign-in tests were skipped on purpose")
    modules = os.environ.get("ZV_OIDC_DIR", "")
    if not os.path.isdir(os.path.join(modules, "node_modules")):
        pytest.fail("the OpenID provider's npm packages are not installed (tests/e2e/oidc/install.sh)")
    script = os.path.join(modules, "world.mjs")
    shutil.copyfile(os.path.join(HERE, "oidc", "world.mjs"), script)
    port_file, log = str(tmp_path / "oidc.port"), str(tmp_path / "oidc.log")
    env = dict(os.environ, NODE_EXTRA_CA_CERTS=os.path.join(os.environ["ZV_FAKENET"], "ca.pem"))
    with open(log, "wb") as out:
        proc = subprocess.Popen(["node", script, port_file], env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        world.wait_for(lambda: os.path.exists(port_file) and open(port_file).read().strip(),
                       timeout=30, what="the OpenID world")
        port = int(open(port_file).read())
        controls = []
        for host in HOSTS:
            control = os.path.join(desktop.site, host, ".proxy")
            os.makedirs(os.path.dirname(control), exist_ok=True)
            with open(control, "w") as f:
                f.write(f"127.0.0.1:{port}\n")
            controls.append(control)
        try:
            yield OidcWorld(port, proc, log)
        finally:
            for control in controls:
                os.unlink(control)
    finally:
        proc.terminate()
        proc.wait(timeout=10)
