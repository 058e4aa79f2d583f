"""Sign-in with a real OpenID provider and relying party (see oidc_world.py):
the authorization-code flow with PKCE and a server-side code exchange, the
provider's answer by redirect (query) or by a self-submitting form (form_post)."""
import os

import pytest

from conftest import write_file
from oidc_world import oidc  # noqa: F401  (the fixture)
from world import wait_for


@pytest.mark.parametrize("mode,answer", [
    ("query", "redirect"),      # the code comes back in a GET redirect to the app
    ("form_post", "redirect"),  # ... in a POST from the popup; the app answers with a redirect
    ("form_post", "page"),      # ... and the app answers with a page of its own
])
def test_the_main_window_ends_signed_in_and_the_code_is_exchanged_once(desktop, home, oidc, mode, answer):
    oidc.control(mode, answer)
    write_file(os.path.join(home.app_config, ".first-run-done"), "1")
    desktop.start()
    desktop.wait_window("Zorvane")
    desktop.wait_window("Sign in")
    try:
        wait_for(lambda: oidc.stats()["signedInPages"] >= 1, timeout=60,
                 what="the main window to show the signed-in app")
        desktop.wait_no_window("Sign in")
    finally:
        desktop.screenshot(f"oidc-{mode}-{answer}")
    stats = oidc.stats()
    assert stats["errors"] == [], oidc.output()[-2000:]
    assert stats["exchanges"] == 1
    assert stats["callbacks"] == (["GET"] if mode == "query" else ["POST"])
    # Nothing went to the default browser.
    assert home.opened() == []
