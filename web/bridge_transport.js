// Carries calls to the shell: first as a POST to the shell's request scheme,
// and, once that fails for this page (blocked scheme, content-security policy,
// network error), as a posted message for the rest of the page's life.
//
// The invoke key lives only in this closure. Everything that touches it was
// captured before any page script ran, and objects that carry it have no
// prototype, so page script cannot observe it by patching globals.
(function () {
  const I = window.__ZORVANE_INTERNALS__;
  const KEY = __INVOKE_KEY__;
  const REQUEST_SCHEME = __REQUEST_SCHEME__;
  const MESSAGE_HANDLER = __MESSAGE_HANDLER__;
  const CALLBACK_HEADER = __CALLBACK_HEADER__;
  const ERROR_HEADER = __ERROR_HEADER__;
  const KEY_HEADER = __INVOKE_KEY_HEADER__;
  const STATUS_HEADER = __RESPONSE_STATUS_HEADER__;
  const SERIALIZE_HOOK = '__ZORVANE_TO_IPC__';

  const apply = Reflect.apply;
  const nativeFetch = window.fetch;
  const stringify = JSON.stringify;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const consoleWarn = console.warn;
  const consoleError = console.error;

  let postText = null;
  if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[MESSAGE_HANDLER]) {
    const handler = window.webkit.messageHandlers[MESSAGE_HANDLER];
    const post = handler.postMessage;
    postText = function (text) { apply(post, handler, [text]); };
  } else if (window.chrome && window.chrome.webview) {
    const webview = window.chrome.webview;
    const post = webview.postMessage;
    postText = function (text) { apply(post, webview, [text]); };
  }

  let endpointBlocked = false;

  function isRaw(payload) {
    return payload instanceof ArrayBuffer || isView(payload) || isArray(payload);
  }

  function rawBytes(payload) {
    if (payload instanceof ArrayBuffer) return new Uint8Array(payload);
    if (isView(payload)) return new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
    return new Uint8Array(payload);
  }

  function replacer(key, value) {
    if (value instanceof Map) return Object.fromEntries(value.entries());
    if (value instanceof Uint8Array) return Array.from(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (value !== null && typeof value === 'object' && typeof value[SERIALIZE_HOOK] === 'function') {
      return value[SERIALIZE_HOOK]();
    }
    return value;
  }

  function jsonText(payload) {
    const text = stringify(payload === undefined ? {} : payload, replacer);
    return text === undefined ? 'null' : text;
  }

  function headerPairs(headers) {
    if (!headers) return [];
    return Array.from(new Headers(headers));
  }

  function sendByMessage(message) {
    if (!postText) {
      apply(consoleError, console, ['[zorvane] no message channel to the shell']);
      return;
    }
    const raw = isRaw(message.payload);
    const payloadText = raw ? '[' + Array.from(rawBytes(message.payload)).join(',') + ']'
                            : jsonText(message.payload);
    const options = {
      headers: headerPairs(message.options && message.options.headers),
      customProtocolIpcBlocked: endpointBlocked
    };
    // Built by concatenation: the key never sits in an object page code can see.
    const text = '{"cmd":' + stringify(String(message.cmd)) +
        ',"callback":' + (message.callback >>> 0) +
        ',"error":' + (message.error >>> 0) +
        ',"payloadKind":"' + (raw ? 'bytes' : 'json') + '"' +
        ',"payload":' + payloadText +
        ',"options":' + stringify(options) +
        ',"viewToken":' + stringify(String(I.viewToken)) +
        ',"invokeKey":"' + KEY + '"}';
    postText(text);
  }

  function sendByEndpoint(message) {
    const raw = isRaw(message.payload);
    const headers = { __proto__: null };
    for (const [name, value] of headerPairs(message.options && message.options.headers)) {
      headers[name] = value;
    }
    headers['Content-Type'] = raw ? 'application/octet-stream' : 'application/json';
    headers[CALLBACK_HEADER] = String(message.callback >>> 0);
    headers[ERROR_HEADER] = String(message.error >>> 0);
    const init = { __proto__: null, method: 'POST', headers: headers };
    init.body = raw ? rawBytes(message.payload) : jsonText(message.payload);
    // The key goes in last and as an own property of a prototype-less object.
    headers[KEY_HEADER] = KEY;
    const url = I.convertFileSrc(String(message.cmd), REQUEST_SCHEME);
    apply(nativeFetch, window, [url, init]).then(function (response) {
      const ok = response.headers.get(STATUS_HEADER) === 'ok';
      const type = (response.headers.get('Content-Type') || '').split(';')[0].trim();
      const read = type === 'application/json' ? response.json()
                 : type === 'text/plain' ? response.text()
                 : response.arrayBuffer();
      return read.then(function (data) {
        I.runCallback(ok ? message.callback : message.error, data);
      }, function (reason) {
        I.runCallback(message.error, String(reason));
      });
    }, function () {
      apply(consoleWarn, console, [
        '[zorvane] the shell request endpoint failed; falling back to message posting'
      ]);
      endpointBlocked = true;
      sendByMessage(message);
    });
  }

  Object.defineProperty(I, 'ipc', {
    value: function (message) {
      if (endpointBlocked) sendByMessage(message);
      else sendByEndpoint(message);
    },
    writable: false, configurable: false, enumerable: true
  });
})();
