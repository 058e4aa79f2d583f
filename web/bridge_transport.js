// Carries calls to the shell: first as a POST to the shell's request scheme,
// and, once that fails for this page (blocked scheme, content-security policy,
// network error), as a posted message for the rest of the page's life.
//
// The invoke key lives only in this closure and is never handed to anything
// page script can replace. Every built-in used here was captured before any
// page script ran, the code is strict (so `.caller` from a replaced built-in
// or a getter never reaches these functions), the key only ever meets string
// concatenation and a prototype-less headers object, and no function's text
// holds it: the text of these functions names KEY, never its value.
(function () {
  'use strict';
  const I = window.__ZORVANE_INTERNALS__;
  const KEY = __INVOKE_KEY__;
  const REQUEST_SCHEME = __REQUEST_SCHEME__;
  const OS_NAME = __OS_NAME__;
  const LOCAL_SCHEME = __LOCAL_SCHEME__;
  const MESSAGE_HANDLER = __MESSAGE_HANDLER__;
  const CALLBACK_HEADER = __CALLBACK_HEADER__;
  const ERROR_HEADER = __ERROR_HEADER__;
  const KEY_HEADER = __INVOKE_KEY_HEADER__;
  const STATUS_HEADER = __RESPONSE_STATUS_HEADER__;
  const BULK_HEADER = __BULK_HEADER__;
  const SERIALIZE_HOOK = '__ZORVANE_TO_IPC__';

  const apply = Reflect.apply;
  const nativeFetch = window.fetch;
  const stringify = JSON.stringify;
  const toText = String;
  const encodeComponent = encodeURIComponent;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const bind = Function.prototype.bind;
  const getPrototypeOf = Object.getPrototypeOf;
  const ObjectPrototype = Object.prototype;
  const join = Array.prototype.join;
  const fromEntries = Object.fromEntries;
  const mapEntries = Map.prototype.entries;
  const NativeArrayBuffer = ArrayBuffer;
  const NativeUint8Array = Uint8Array;
  const NativeUint32Array = Uint32Array;
  const fromBase64 = Uint8Array.fromBase64;
  const cryptoObject = window.crypto;
  const getRandomValues = cryptoObject && cryptoObject.getRandomValues;
  const NativePromise = Promise;
  const NativeMap = Map;
  const NativeHeaders = Headers;
  const headersGet = Headers.prototype.get;
  const responseHeaders = Object.getOwnPropertyDescriptor(Response.prototype, 'headers').get;
  const responseJson = Response.prototype.json;
  const responseText = Response.prototype.text;
  const responseBytes = Response.prototype.arrayBuffer;
  const then = Promise.prototype.then;
  const consoleWarn = console.warn;
  const consoleError = console.error;
  const nativeConsole = console;

  let postText = null;
  if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[MESSAGE_HANDLER]) {
    const handler = window.webkit.messageHandlers[MESSAGE_HANDLER];
    postText = apply(bind, handler.postMessage, [handler]);
  } else if (window.chrome && window.chrome.webview) {
    const webview = window.chrome.webview;
    const post = webview.postMessage;
    postText = function (text) { apply(post, webview, [text]); };
  }

  let endpointBlocked = false;

  // Large byte answers to the top frame come beside the request, under the
  // call's token (see the shell's request reader): as an ArrayBuffer from the
  // shell's web-process module, or as one script of Base64 text. Frames below
  // the top never ask: either way they reach the top document only. Whichever
  // of the bytes and the response comes second completes the call.
  const bulkAsked = window === window.top && typeof fromBase64 === 'function' &&
                    typeof getRandomValues === 'function';
  const bulkField = apply(String.prototype.toLowerCase, BULK_HEADER, []);
  const bulkCalls = { __proto__: null };
  const HEX = '0123456789abcdef';

  function hexWord(word) {
    let text = '';
    for (let shift = 28; shift >= 0; shift -= 4) text += HEX[(word >>> shift) & 15];
    return text;
  }

  // A token is 96 random bits of this document and a count of its calls:
  // no two documents share one, and a call costs no random draw.
  let bulkPrefix = '';
  let bulkCount = 0;
  if (bulkAsked) {
    const words = new NativeUint32Array(3);
    apply(getRandomValues, cryptoObject, [words]);
    bulkPrefix = hexWord(words[0]) + hexWord(words[1]) + hexWord(words[2]);
  }

  function bulkToken() {
    bulkCount = (bulkCount + 1) >>> 0;
    return bulkPrefix + hexWord(bulkCount);
  }

  // The call's bytes (an ArrayBuffer, or null when the text did not decode).
  function bulkBytes(token) {
    const call = bulkCalls[token];
    return new NativePromise(function (resolve) {
      if (call.bytes === undefined) {
        call.resolve = resolve;
        return;
      }
      delete bulkCalls[token];
      resolve(call.bytes);
    });
  }

  Object.defineProperty(I, 'bulk', {
    value: function (message) {
      const token = message && message.token;
      const call = typeof token === 'string' ? bulkCalls[token] : undefined;
      if (!call || call.bytes !== undefined) return;
      // An ArrayBuffer from the shell's web-process module, or Base64 text.
      const data = message.data;
      let bytes = null;
      if (data instanceof NativeArrayBuffer) {
        bytes = data;
      } else if (typeof data === 'string') {
        try {
          bytes = apply(fromBase64, NativeUint8Array, [data]).buffer;
        } catch (e) {
          bytes = null;
        }
      }
      if (call.resolve) {
        delete bulkCalls[token];
        call.resolve(bytes);
      } else {
        call.bytes = bytes;
      }
    },
    writable: false, configurable: false, enumerable: false
  });

  function isRaw(payload) {
    return payload instanceof NativeArrayBuffer || isView(payload) || isArray(payload);
  }

  function rawBytes(payload) {
    if (payload instanceof NativeArrayBuffer) return new NativeUint8Array(payload);
    if (isView(payload)) {
      return new NativeUint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
    }
    return new NativeUint8Array(payload);
  }

  function replacer(key, value) {
    if (value instanceof NativeMap) return fromEntries(apply(mapEntries, value, []));
    if (value instanceof NativeUint8Array) return arrayFrom(value);
    if (value instanceof NativeArrayBuffer) return arrayFrom(new NativeUint8Array(value));
    if (value !== null && typeof value === 'object' && typeof value[SERIALIZE_HOOK] === 'function') {
      return value[SERIALIZE_HOOK]();
    }
    return value;
  }

  // Whether the replacer can change nothing: a plain object of plain values,
  // the common call, which the engine then serialises on its fast path. A
  // function or BigInt member could carry a toJSON whose result the replacer
  // would see, so it takes the replacer too.
  function plain(payload) {
    if (payload === null || typeof payload !== 'object') return false;
    const proto = getPrototypeOf(payload);
    if (proto !== ObjectPrototype && proto !== null) return false;
    if (payload.toJSON !== undefined) return false;
    for (const key in payload) {
      const value = payload[key];
      const type = typeof value;
      if (type === 'object' ? value !== null : type === 'function' || type === 'bigint') return false;
    }
    return true;
  }

  function jsonText(payload) {
    if (payload === undefined) payload = {};
    const text = plain(payload) ? stringify(payload) : stringify(payload, replacer);
    return text === undefined ? 'null' : text;
  }

  function headerPairs(headers) {
    if (!headers) return [];
    return arrayFrom(new NativeHeaders(headers));
  }

  // What repeats from message to message, kept as text: the head for the
  // last command named and the tail for this document's view token.
  let headCommand = null;
  let headText = '';
  let tailToken = null;
  let tailText = '';

  function sendByMessage(message) {
    if (!postText) {
      apply(consoleError, nativeConsole, ['[zorvane] no message channel to the shell']);
      return;
    }
    const cmd = message.cmd;
    if (typeof cmd !== 'string' || cmd !== headCommand) {
      headText = '{"cmd":' + stringify(toText(cmd)) + ',"callback":';
      headCommand = typeof cmd === 'string' ? cmd : null;
    }
    const viewToken = I.viewToken;
    if (viewToken !== tailToken) {
      // Built by concatenation: the key never sits in an object page code can see.
      tailText = ',"viewToken":' + stringify(toText(viewToken)) + ',"invokeKey":"' + KEY + '"}';
      tailToken = viewToken;
    }
    const raw = isRaw(message.payload);
    const payloadText = raw ? '[' + apply(join, arrayFrom(rawBytes(message.payload)), [',']) + ']'
                            : jsonText(message.payload);
    const headers = message.options && message.options.headers;
    const optionsText = headers ? stringify({
      headers: headerPairs(headers),
      customProtocolIpcBlocked: endpointBlocked
    }) : endpointBlocked ? '{"headers":[],"customProtocolIpcBlocked":true}'
                         : '{"headers":[],"customProtocolIpcBlocked":false}';
    postText(headText + (message.callback >>> 0) + ',"error":' + (message.error >>> 0) +
             (raw ? ',"payloadKind":"bytes","payload":' : ',"payloadKind":"json","payload":') +
             payloadText + ',"options":' + optionsText + tailText);
  }

  function sendByEndpoint(message) {
    const raw = isRaw(message.payload);
    const callback = message.callback >>> 0;
    const error = message.error >>> 0;
    const headers = { __proto__: null };
    const pairs = headerPairs(message.options && message.options.headers);
    for (let i = 0; i < pairs.length; i++) headers[pairs[i][0]] = pairs[i][1];
    headers['Content-Type'] = raw ? 'application/octet-stream' : 'application/json';
    headers[CALLBACK_HEADER] = toText(callback);
    headers[ERROR_HEADER] = toText(error);
    // The page's own headers come lower-cased: this replaces any of its own.
    const token = bulkAsked ? bulkToken() : '';
    if (token) {
      headers[bulkField] = token;
      bulkCalls[token] = { __proto__: null, bytes: undefined, resolve: null };
    } else {
      delete headers[bulkField];
    }
    const init = { __proto__: null, method: 'POST', headers: headers };
    init.body = raw ? rawBytes(message.payload) : jsonText(message.payload);
    // The key goes in last and as an own property of a prototype-less object.
    headers[KEY_HEADER] = KEY;
    // The address convertFileSrc gives, built here from captured parts.
    const command = encodeComponent(toText(message.cmd));
    const url = OS_NAME === 'windows'
      ? LOCAL_SCHEME + '://' + REQUEST_SCHEME + '.localhost/' + command
      : REQUEST_SCHEME + '://localhost/' + command;
    apply(then, apply(nativeFetch, window, [url, init]), [function (response) {
      const answered = apply(responseHeaders, response, []);
      const ok = apply(headersGet, answered, [STATUS_HEADER]) === 'ok';
      if (token) {
        if (ok && apply(headersGet, answered, [BULK_HEADER]) === token) {
          return apply(then, bulkBytes(token), [function (bytes) {
            if (bytes === null) I.runCallback(error, 'the answer could not be read');
            else I.runCallback(callback, bytes);
          }]);
        }
        delete bulkCalls[token];
      }
      const type = apply(headersGet, answered, ['Content-Type']) || '';
      const media = type.split(';')[0].trim();
      const read = media === 'application/json' ? apply(responseJson, response, [])
                 : media === 'text/plain' ? apply(responseText, response, [])
                 : apply(responseBytes, response, []);
      return apply(then, read, [function (data) {
        I.runCallback(ok ? callback : error, data);
      }, function (reason) {
        I.runCallback(error, toText(reason));
      }]);
    }, function () {
      if (token) delete bulkCalls[token];
      apply(consoleWarn, nativeConsole, [
        '[zorvane] the shell request endpoint failed; falling back to message posting'
      ]);
      endpointBlocked = true;
      sendByMessage(message);
    }]);
  }

  Object.defineProperty(I, 'ipc', {
    value: function (message) {
      if (endpointBlocked) sendByMessage(message);
      else sendByEndpoint(message);
    },
    writable: false, configurable: false, enumerable: true
  });
})();
