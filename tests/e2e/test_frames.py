"""Frames in the pages of the shell's windows load as the engine decides: the
windows' navigation policies (opening addresses elsewhere, a sign-in popup's
own list of pages, its closing on the home host) apply to top-level documents
only. Each case also holds the top-level behaviour it must not disturb."""
import shutil
import time

from conftest import wait_for

SCRIPT_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>script</title></head>
<body><p>scenario</p><script>{script}</script></body></html>"""


def test_srcdoc_frame_of_a_sign_in_page_loads_and_the_popup_stays(desktop, home, scenario):
    desktop.add_page("accounts.google.com", "/signin/framed.html",
                     '<!doctype html><title>p</title>'
                     '<iframe srcdoc="<script>fetch(&quot;/report/srcdoc-frame&quot;)</script>"></iframe>')
    shell, window = scenario(SCRIPT_PAGE.format(script="""
        setTimeout(function () { window.open("https://accounts.google.com/signin/framed.html", "p"); }, 100);"""))
    desktop.wait_request("accounts.google.com", "/report/srcdoc-frame")
    time.sleep(1)
    assert len(desktop.windows("Sign in")) == 1
    assert home.opened() == []
    assert shell.alive()


def test_mailto_frame_in_the_hosted_page_opens_nothing(desktop, home, scenario):
    shell, window = scenario('<!doctype html><title>mail frame</title>'
                             '<iframe src="mailto:frame@example.com?subject=framed"></iframe>')
    time.sleep(2)
    assert home.opened() == []
    assert shell.alive()


def test_outside_frame_in_the_hosted_page_loads(desktop, home, scenario):
    desktop.add_page("example.com", "/framed-in-app.html", "<!doctype html><p>framed</p>")
    shell, window = scenario('<!doctype html><title>outside frame</title>'
                             '<iframe src="https://example.com/framed-in-app.html"></iframe>')
    desktop.wait_request("example.com", "/framed-in-app.html")
    assert home.opened() == []
    assert desktop.windows("Zorvane") == [window]


def open_provider_page(desktop, scenario, path, html):
    desktop.add_page("accounts.google.com", path, html)
    return scenario(SCRIPT_PAGE.format(script="""
        setTimeout(function () { window.open("https://accounts.google.com%s", "p"); }, 100);""" % path))


def test_outside_frame_in_a_sign_in_popup_loads_and_the_popup_stays(desktop, home, scenario):
    desktop.add_page("example.com", "/risk-check.html", "<!doctype html><p>risk check</p>")
    shell, window = open_provider_page(desktop, scenario, "/signin/risk.html",
                                       '<!doctype html><title>p</title>'
                                       '<iframe src="https://example.com/risk-check.html"></iframe>')
    desktop.wait_request("accounts.google.com", "/signin/risk.html")
    desktop.wait_request("example.com", "/risk-check.html", timeout=10)
    time.sleep(1)
    assert len(desktop.windows("Sign in")) == 1
    assert home.opened() == []


def test_home_host_frame_in_a_sign_in_popup_neither_closes_it_nor_moves_the_main_window(
        desktop, home, scenario):
    # The framed page says where it was loaded: in a frame, or as a top-level document.
    desktop.add_page("app.zorvane.com", "/framed-in-popup.html",
                     '<!doctype html><script>fetch("/report/framed-in-popup-"'
                     ' + (window.top === window ? "top" : "frame"));</script>')
    shell, window = open_provider_page(desktop, scenario, "/signin/home-frame.html",
                                       '<!doctype html><title>p</title>'
                                       '<iframe src="https://app.zorvane.com/framed-in-popup.html"></iframe>')
    desktop.wait_request("accounts.google.com", "/signin/home-frame.html")
    time.sleep(3)
    assert len(desktop.windows("Sign in")) == 1
    assert "/report/framed-in-popup-top" not in desktop.requests("app.zorvane.com")
    desktop.wait_request("app.zorvane.com", "/report/framed-in-popup-frame", timeout=5)


def test_data_and_blob_frames_in_a_sign_in_popup_load(desktop, home, scenario):
    shell, window = open_provider_page(
        desktop, scenario, "/signin/inline-frames.html",
        '<!doctype html><title>p</title>'
        '<iframe src="data:text/html,<script>fetch(&quot;https://accounts.google.com/report/data-frame&quot;,'
        '{mode:&quot;no-cors&quot;})</script>"></iframe>'
        '<script>var f = document.createElement("iframe");'
        'f.src = URL.createObjectURL(new Blob(["<script>fetch(\\"https://accounts.google.com/report/blob-frame\\")<\\/script>"],'
        ' {type: "text/html"})); document.body.appendChild(f);</script>')
    desktop.wait_request("accounts.google.com", "/signin/inline-frames.html")
    desktop.wait_request("accounts.google.com", "/report/data-frame", timeout=10)
    desktop.wait_request("accounts.google.com", "/report/blob-frame", timeout=10)
    assert len(desktop.windows("Sign in")) == 1


def test_inline_documents_stay_refused_as_a_sign_in_popups_top_document(desktop, home, scenario):
    # The frames above load; the same addresses as the popup's own document do not.
    report = "fetch('https://accounts.google.com/report/top-%s', {mode: 'no-cors'})"
    shell, window = open_provider_page(
        desktop, scenario, "/signin/inline-top.html",
        '<!doctype html><title>p</title><script>'
        'setTimeout(function () { location.href = "data:text/html,<script>%s<\\/script>"; }, 300);'
        'setTimeout(function () { location.href = URL.createObjectURL(new Blob(["<script>%s<\\/script>"],'
        ' {type: "text/html"})); }, 1300);'
        'setTimeout(function () { fetch("/report/still-here"); }, 2300);'
        '</script>' % (report % "data", report % "blob"))
    desktop.wait_request("accounts.google.com", "/report/still-here", timeout=15)
    time.sleep(1)
    seen = desktop.requests("accounts.google.com")
    assert "/report/top-data" not in seen and "/report/top-blob" not in seen
    assert len(desktop.windows("Sign in")) == 1
    assert home.opened() == []


def test_without_its_web_process_module_the_shell_says_so_once_and_keeps_its_policies(
        desktop, home, scenario, tmp_path):
    lone = tmp_path / "bin" / "zorvane"
    lone.parent.mkdir()
    shutil.copy2(desktop.binary, lone)  # a copy: the module is looked for beside the real file
    shell, window = scenario(SCRIPT_PAGE.format(script="""
        setTimeout(function () { location.href = "mailto:alone@example.com"; }, 300);"""),
                             binary=str(lone))
    wait_for(lambda: home.opened() == ["mailto:alone@example.com"], what="the mail program")
    assert shell.output().count("libzorvane-frame-guard.so not found") == 1
    assert shell.alive()
