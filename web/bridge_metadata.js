// The page's own labels. The shell hands them over after the document is
// created (windows of one family share these scripts, so they cannot be baked
// in); until then `metadata` is null and calls wait in the queue.
(function () {
  const I = window.__ZORVANE_INTERNALS__;
  const KEY = __INVOKE_KEY__;
  let metadata = null;
  Object.defineProperty(I, 'metadata', {
    get: function () { return metadata; }, configurable: false, enumerable: true
  });
  Object.defineProperty(I, 'setMetadata', {
    value: function (key, value) {
      if (key !== KEY || value === null || typeof value !== 'object') return;
      const label = function (v) { return { label: String(v && v.label) }; };
      metadata = Object.freeze({
        currentWindow: Object.freeze(label(value.currentWindow)),
        currentWebview: Object.freeze(label(value.currentWebview))
      });
    },
    writable: false, configurable: false, enumerable: false
  });
})();
