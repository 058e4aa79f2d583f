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


def start_signed_out(desktop, home):
    write_file(os.path.join(home.app_config, ".first-run-done"), "1")
    shell = desktop.start()
    window = desktop.wait_window("Zorvane")
    desktop.wait_window("Sign in")
    return shell, window


@pytest.mark.parametrize("mode", ["query", "form_post"])
def test_the_users_cancel_closes_the_popup_and_exchanges_no_code(desktop, home, oidc, mode):
    # The provider answers access_denied; the app's signed-out page opens the popup only once.
    oidc.control(mode, "redirect", deny=True, opens=1)
    start_signed_out(desktop, home)
    desktop.wait_no_window("Sign in", timeout=60)
    wait_for(lambda: oidc.stats()["errors"], timeout=30, what="the app to see the cancel")
    stats = oidc.stats()
    assert stats["exchanges"] == 0 and stats["signedInPages"] == 0
    assert stats["callbacks"] == (["GET"] if mode == "query" else ["POST"])
    assert ["access_denied" in e for e in stats["errors"]] == [True], stats["errors"]
    assert home.opened() == []


def test_a_second_sign_in_after_signing_out_exchanges_its_own_code(desktop, home, oidc):
    # The provider remembers the user: the second sign-in needs no pages of its own.
    oidc.control("form_post", "redirect")
    _, window = start_signed_out(desktop, home)
    wait_for(lambda: oidc.stats()["signedInPages"] >= 1, timeout=60, what="the first sign-in")
    desktop.wait_no_window("Sign in")
    oidc.control(signout=True)
    desktop.key(window, "ctrl+r")
    wait_for(lambda: oidc.stats()["signedInPages"] >= 2, timeout=60, what="the second sign-in")
    desktop.wait_no_window("Sign in")
    stats = oidc.stats()
    assert stats["errors"] == [], oidc.output()[-2000:]
    assert stats["exchanges"] == 2 and stats["callbacks"] == ["POST", "POST"]
    assert home.opened() == []
