// First script of every document: the marker that says the page runs inside
// the shell, and the bridge object every later script adds its members to.
// Members are read-only so that page script cannot swap them out.
(function () {
  'use strict';
  if (!Object.prototype.hasOwnProperty.call(window, '__ZORVANE_INTERNALS__')) {
    Object.defineProperty(window, '__ZORVANE_INTERNALS__', {
      value: {}, writable: false, configurable: false, enumerable: false
    });
  }
  Object.defineProperty(window, '__ZORVANE_SHELL__', {
    value: true, writable: false, configurable: false, enumerable: false
  });
  const I = window.__ZORVANE_INTERNALS__;
  if (!Object.prototype.hasOwnProperty.call(I, 'plugins')) {
    Object.defineProperty(I, 'plugins', {
      value: {}, writable: false, configurable: false, enumerable: true
    });
  }
})();
