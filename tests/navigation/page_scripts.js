// Runs the shell's injected page scripts against a minimal stand-in for a page
// (window, location, document, anchors, click events) and checks what they do.
// Usage: node page_scripts.js link-routing|popup-close-shim <script file>
// Prints one line per failed case and exits with status 1 when any failed.
"use strict";
const fs = require("fs");
const vm = require("vm");

const [mode, scriptFile] = process.argv.slice(2);
const script = fs.readFileSync(scriptFile, "utf8");
const failures = [];
function check(name, actual, expected) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  if (a !== e) failures.push(`${name}: got ${a}, expected ${e}`);
}

// Loads the script into a fresh page at `pageUrl`.
function loadPage(pageUrl, { frame = false, opener = null } = {}) {
  const page = { listeners: [], opened: [] };
  const win = { opener };
  win.top = frame ? {} : win;
  win.open = (u, target) => { page.opened.push([u, target]); return null; };
  page.originalClose = function close() {};
  win.close = page.originalClose;
  const location = { href: pageUrl, host: new URL(pageUrl).host };
  const document = {
    addEventListener(type, fn, capture) { page.listeners.push({ type, fn, capture }); },
  };
  vm.runInNewContext(script, { window: win, location, document, URL });
  page.window = win;
  page.location = location;
  return page;
}

// An anchor's href property is its attribute resolved against the page.
function anchor(href, pageUrl) {
  let resolved = href;
  try { resolved = new URL(href, pageUrl).href; } catch (_) {}
  return { href: resolved };
}

// Clicks on a link with `href`; returns what the page saw happen.
function click(page, pageUrl, href, ev = {}) {
  const a = href === null ? null : anchor(href, pageUrl);
  const target = ev.noClosest ? {} : { closest: (sel) => (sel === "a[href]" ? a : null) };
  const event = {
    button: ev.button ?? 0, metaKey: !!ev.meta, ctrlKey: !!ev.ctrl, shiftKey: !!ev.shift,
    altKey: !!ev.alt, target, prevented: false, stopped: false,
    preventDefault() { this.prevented = true; }, stopPropagation() { this.stopped = true; },
  };
  const before = page.opened.length;
  for (const l of page.listeners) if (l.type === "click") l.fn(event);
  return { prevented: event.prevented, stopped: event.stopped, opened: page.opened.slice(before) };
}

function linkRouting() {
  const home = "https://app.zorvane.com/deals/7";
  const page = loadPage(home);
  check("one capture-phase click listener on own pages",
        page.listeners.map((l) => [l.type, l.capture]), [["click", true]]);

  const rerouted = (u) => ({ prevented: true, stopped: true, opened: [[u, "_blank"]] });
  const untouched = { prevented: false, stopped: false, opened: [] };
  const cases = [
    ["https://example.com/a?b=1#frag", {}, rerouted("https://example.com/a?b=1#frag")],
    ["https://example.com/", { alt: true }, untouched],
    ["https://example.com/", { meta: true }, untouched],
    ["https://example.com/", { ctrl: true }, untouched],
    ["https://example.com/", { shift: true }, untouched],
    ["https://example.com/", { button: 1 }, untouched],
    ["mailto:sales@example.com?subject=Hi", {}, rerouted("mailto:sales@example.com?subject=Hi")],
    ["http://example.com/", {}, untouched],
    ["tel:+15551234", {}, untouched],
    ["/contacts?page=2", {}, untouched],
    ["https://app.zorvane.com/x", {}, untouched],
    ["https://zorvane.com/pricing", {}, untouched],
    ["https://www.zorvane.com/", {}, untouched],
    ["https://accounts.google.com/signin", {}, untouched],
    ["https://appleid.apple.com/", {}, untouched],
    ["https://www.gstatic.com/x.js", {}, rerouted("https://www.gstatic.com/x.js")],
    ["https://app.zorvane.com:8443/x", {}, rerouted("https://app.zorvane.com:8443/x")],
    ["https://proj.supabase.co/auth", {}, untouched],
    ["https://supabase.co/", {}, rerouted("https://supabase.co/")],
    ["https://whop.com/checkout", {}, untouched],
    ["https://shop.whop.com/", {}, untouched],
    ["https://checkout.stripe.com/pay", {}, untouched],
    ["https://dashboard.stripe.com/", {}, rerouted("https://dashboard.stripe.com/")],
    ["https://docs.zorvane.com/", {}, rerouted("https://docs.zorvane.com/")],
    [null, {}, untouched],                                   // no enclosing link
    ["https://example.com/", { noClosest: true }, untouched], // target without closest()
  ];
  for (const [href, ev, expected] of cases) {
    check(`click ${href} ${JSON.stringify(ev)}`, click(page, home, href, ev), expected);
  }

  const pages = [
    ["https://app.zorvane.com/", {}, 1],
    ["https://zorvane.com/", {}, 1],
    ["https://www.zorvane.com/", {}, 1],
    ["https://shop.whop.com/p", {}, 1],
    ["https://checkout.stripe.com/c", {}, 1],
    ["https://accounts.google.com/signin", {}, 0],
    ["https://example.com/", {}, 0],
    ["https://app.zorvane.com/", { frame: true }, 0],
  ];
  for (const [url, opts, count] of pages) {
    check(`listeners on ${url} ${JSON.stringify(opts)}`, loadPage(url, opts).listeners.length, count);
  }
  const whop = "https://shop.whop.com/p";
  check("outside link on a Whop page", click(loadPage(whop), whop, "https://example.com/", {}),
        rerouted("https://example.com/"));
}

function popupCloseShim() {
  const signIn = "https://accounts.google.com/signin";
  const popup = loadPage(signIn, { opener: {} });
  popup.window.close();
  check("window.close() in a popup goes to the sentinel", popup.location.href,
        "https://zorvane-popup-close.invalid/");

  const main = loadPage(signIn);
  check("window without opener keeps close()", main.window.close === main.originalClose, true);
  const frame = loadPage(signIn, { frame: true, opener: {} });
  check("frame keeps close()", frame.window.close === frame.originalClose, true);
}

if (mode === "link-routing") linkRouting();
else if (mode === "popup-close-shim") popupCloseShim();
else failures.push(`unknown mode ${mode}`);

for (const f of failures) console.log(f);
process.exit(failures.length ? 1 : 0);
