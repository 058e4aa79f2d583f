// The page's own labels. The shell hands them over after the document is
// created (windows of one family share these scripts, so they cannot be baked
// in); until then `metadata` is null and calls wait in the queue.
//
// The handover carries nothing secret, and everything here runs in strict mode
// with built-ins captured before page script existed: a page that replaces
// String or Object.freeze learns nothing by walking `.caller` from them.
(function () {
  'use strict';
  const I = window.__ZORVANE_INTERNALS__;
  const toText = String;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  let metadata = null;
  let viewToken = '';
  defineProperty(I, 'metadata', {
    get: function () { return metadata; }, configurable: false, enumerable: true
  });
  // Names this document to the shell on the message channel, which cannot tell
  // on its own which of several web views sharing the channel posted.
  defineProperty(I, 'viewToken', {
    get: function () { return viewToken; }, configurable: false, enumerable: false
  });
  function label(v) {
    return freeze({ label: toText(v !== null && typeof v === 'object' ? v.label : undefined) });
  }
  defineProperty(I, 'setMetadata', {
    value: function (value) {
      if (value === null || typeof value !== 'object') return;
      viewToken = toText(value.viewToken);
      metadata = freeze({
        currentWindow: label(value.currentWindow),
        currentWebview: label(value.currentWebview)
      });
    },
    writable: false, configurable: false, enumerable: false
  });
})();
