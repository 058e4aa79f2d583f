// Links meant for a new tab (target "_blank", or Ctrl/Shift held) on the
// shell's own local pages of the main window open through the opener family,
// which only those pages may call. Everywhere else the click is left to the
// engine, which turns it into a request for a new window: the shell then
// decides it as it decides window.open for the same address. (Cancelling the
// click there and asking a family the page may not call would make the click
// do nothing at all.) A click some earlier handler already cancelled is left
// alone; the call's result is not awaited.
'use strict';
const I = window.__ZORVANE_INTERNALS__;
// The permission table's rule, filled in from the shell's own constants: the
// main window, on the shell's local pages (<scheme>://localhost, and
// http(s)://<scheme>.localhost where this platform serves them so).
const mainWindowLabel = __MAIN_WINDOW_LABEL__;
const localScheme = __LOCAL_SCHEME__;
const localWebForm = __LOCAL_WEB_FORM__;
const pageLocation = window.location;
function mayCallOpener() {
  const metadata = I.metadata;
  if (metadata === null || metadata.currentWindow.label !== mainWindowLabel) return false;
  const protocol = pageLocation.protocol, host = pageLocation.hostname;
  if (protocol === localScheme + ':') return host === 'localhost';
  return localWebForm && (protocol === 'http:' || protocol === 'https:') &&
    host === localScheme + '.localhost';
}
window.addEventListener('click', function (e) {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
  let link = null;
  for (const el of e.composedPath()) {
    if (el instanceof Element && el.tagName.toUpperCase() === 'A' && el.href) {
      link = el;
      break;
    }
  }
  if (!link) return;
  if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
  if (!mayCallOpener()) return;
  let protocol;
  try {
    protocol = new URL(link.href).protocol;
  } catch (_) {
    return;
  }
  if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(protocol) < 0) return;
  e.preventDefault();
  I.invoke('plugin:opener|open_url', { url: link.href }).catch(function () {});
});
