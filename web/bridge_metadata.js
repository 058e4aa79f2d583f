// The page's own labels. The shell hands them over after the document is
// created (windows of one family share these scripts, so they cannot be baked
// in); until then `metadata` is null and calls wait in the queue.
(function () {
  const I = window.__ZORVANE_INTERNALS__;
  const KEY = __INVOKE_KEY__;
  let metadata = null;
  let viewToken = '';
  Object.defineProperty(I, 'metadata', {
    get: function () { return metadata; }, configurable: false, enumerable: true
  });
  // Names this document to the shell on the message channel, which cannot tell
  // on its own which of several web views sharing the channel posted.
  Object.defineProperty(I, 'viewToken', {
    get: function () { return viewToken; }, configurable: false, enumerable: false
  });
  Object.defineProperty(I, 'setMetadata', {
    value: function (key, value) {
      if (key !== KEY || value === null || typeof value !== 'object') return;
      const label = function (v) { return { label: String(v && v.label) }; };
      viewToken = String(value.viewToken);
      metadata = Object.freeze({
        currentWindow: Object.freeze(label(value.currentWindow)),
        currentWebview: Object.freeze(label(value.currentWebview))
      });
    },
    writable: false, configurable: false, enumerable: false
  });
})();
