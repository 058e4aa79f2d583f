// Messages go straight to the transport: no isolation frame is used.
(function () {
  'use strict';
  const I = window.__ZORVANE_INTERNALS__;
  Object.defineProperty(I, 'postMessage', {
    value: function (message) { return I.ipc(message); },
    writable: false, configurable: false, enumerable: true
  });
})();
