// invoke and its callbacks, file-path conversion, path constants and window
// dragging. Calls made before the transport and the page's labels are in place
// wait in a queue that is retried every 50 ms and sent in call order.
(function () {
  'use strict';
  const I = window.__ZORVANE_INTERNALS__;
  const OS_NAME = __OS_NAME__;
  const LOCAL_SCHEME = __LOCAL_SCHEME__;
  const DRAG_ATTRIBUTE = 'data-zorvane-drag-region';

  function define(name, value) {
    Object.defineProperty(I, name, {
      value: value, writable: false, configurable: false, enumerable: true
    });
  }

  const callbacks = new Map();
  // Callback ids are random, drawn 64 at a time: every call takes two.
  const cryptoObject = window.crypto;
  const getRandomValues = cryptoObject.getRandomValues;
  const apply = Reflect.apply;
  const randomIds = new Uint32Array(64);
  let nextRandom = randomIds.length;

  function randomId() {
    if (nextRandom === randomIds.length) {
      apply(getRandomValues, cryptoObject, [randomIds]);
      nextRandom = 0;
    }
    return randomIds[nextRandom++];
  }

  // The calls invoke waits on: one record each, found under both of its ids
  // (a call costs no closure of its own beyond its promise's).
  const calls = new Map();

  function freshId() {
    let id;
    do {
      id = randomId();
    } while (callbacks.has(id) || calls.has(id));
    return id;
  }

  function transformCallback(callback, once) {
    const id = freshId();
    callbacks.set(id, function (data) {
      if (once) callbacks.delete(id);
      return callback && callback(data);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
    calls.delete(id);
  }

  function runCallback(id, data) {
    const call = calls.get(id);
    if (call !== undefined) {
      calls.delete(call.callback);
      calls.delete(call.error);
      if (id === call.callback) call.resolve(data);
      else call.reject(data);
      return;
    }
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn('[zorvane] Couldn\'t find callback id ' + id + '. This can happen when the page ' +
                   'was reloaded while the shell was still working on an asynchronous call.');
    }
  }

  const queue = [];
  let timer = null;

  function ready() {
    return typeof I.postMessage === 'function' && I.metadata !== null;
  }

  function flush() {
    while (queue.length > 0 && ready()) I.postMessage(queue.shift());
    if (queue.length === 0 && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  }

  function send(message) {
    if (queue.length === 0 && ready()) {
      I.postMessage(message);
      return;
    }
    queue.push(message);
    if (timer === null) timer = setInterval(flush, 50);
  }

  function invoke(cmd, payload, options) {
    if (payload === undefined) payload = {};
    return new Promise(function (resolve, reject) {
      const call = { resolve: resolve, reject: reject, callback: freshId(), error: 0 };
      calls.set(call.callback, call);
      call.error = freshId();
      calls.set(call.error, call);
      send({ cmd: cmd, callback: call.callback, error: call.error, payload: payload, options: options });
    });
  }

  function convertFileSrc(path, protocol) {
    if (protocol === undefined) protocol = 'asset';
    const encoded = encodeURIComponent(path);
    return OS_NAME === 'windows'
      ? LOCAL_SCHEME + '://' + protocol + '.localhost/' + encoded
      : protocol + '://localhost/' + encoded;
  }

  define('transformCallback', transformCallback);
  define('unregisterCallback', unregisterCallback);
  define('runCallback', runCallback);
  // How the shell hands the message channel's answers over: one literal
  // { id, value } for runCallback. A script that is nothing but a call of a
  // dotted name with one JSON literal is run by the engine without compiling
  // it; a runCallback(id, value) script would be compiled anew for every answer.
  Object.defineProperty(I, 'answer', {
    value: function (answer) { runCallback(answer.id, answer.value); },
    writable: false, configurable: false, enumerable: false
  });
  define('invoke', invoke);
  define('convertFileSrc', convertFileSrc);
  define('path', Object.freeze({
    sep: OS_NAME === 'windows' ? '\\' : '/',
    delimiter: OS_NAME === 'windows' ? ';' : ':'
  }));

  // Window dragging. A press on an element marked with the drag attribute
  // drags the window (a double click toggles maximize), unless a clickable
  // element between the press and the marked element takes the click.
  const CLICKABLE = [
    'a[href]', 'button', 'input', 'select', 'textarea', 'label', 'summary', 'option',
    '[contenteditable]:not([contenteditable="false"])', '[tabindex]:not([tabindex="-1"])',
    '[role="button"]', '[role="link"]', '[role="checkbox"]', '[role="radio"]', '[role="switch"]',
    '[role="tab"]', '[role="menuitem"]', '[role="menuitemcheckbox"]', '[role="menuitemradio"]',
    '[role="option"]', '[role="slider"]', '[role="spinbutton"]', '[role="textbox"]',
    '[role="combobox"]', '[role="searchbox"]', '[role="treeitem"]'
  ].join(',');

  function dragTarget(start) {
    for (let el = start; el instanceof Element; el = el.parentElement) {
      const mark = el.getAttribute(DRAG_ATTRIBUTE);
      if (mark !== null && mark !== 'false') return el;
      if (el.matches(CLICKABLE)) return null;
    }
    return null;
  }

  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !dragTarget(e.target)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    const cmd = e.detail === 2 ? 'plugin:window|internal_toggle_maximize'
                               : 'plugin:window|start_dragging';
    invoke(cmd).catch(function () {});
  }, true);
})();
