// Links meant for a new tab (target "_blank", or Ctrl/Shift held) open through
// the opener family instead of navigating this page. A click some earlier
// handler already cancelled is left alone; the call's result is not awaited.
'use strict';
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
  let protocol;
  try {
    protocol = new URL(link.href).protocol;
  } catch (_) {
    return;
  }
  if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(protocol) < 0) return;
  e.preventDefault();
  window.__ZORVANE_INTERNALS__.invoke('plugin:opener|open_url', { url: link.href })
    .catch(function () {});
});
