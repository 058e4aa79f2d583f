// The page's side of the transport. It holds no key: it turns each call into
// plain data (text and bytes) and hands that to the bridge's carrier, a script
// in a world of its own that page script cannot reach (bridge_carrier.js),
// which adds the invoke key, sends the call to the shell and hands back what
// the request scheme answers. Answers that come by message are run by the
// shell in this world, as before.
//
// The handover is a DOM event on the document, which both worlds share: the
// carrier reads a copy of the call, and this side reads a copy of the answer.
// Page script may watch or fake either; neither carries anything secret, and
// a faked call is one more call of the page's own.
(function () {
  'use strict';
  const I = window.__ZORVANE_INTERNALS__;
  const CALL_EVENT = __CALL_EVENT__;
  const ANSWER_EVENT = __ANSWER_EVENT__;
  const SERIALIZE_HOOK = '__ZORVANE_TO_IPC__';

  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const getPrototypeOf = Object.getPrototypeOf;
  const ObjectPrototype = Object.prototype;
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
  const NativeCustomEvent = CustomEvent;
  const then = Promise.prototype.then;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const addEventListener = EventTarget.prototype.addEventListener;
  const eventDetail = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const doc = document;

  // Whether the request scheme failed for this page: calls then go by
  // message, whose answers never come beside.
  let endpointBlocked = false;

  // Large byte answers to the top frame come beside the request, under the
  // call's token (see the shell's request reader): as an ArrayBuffer from the
  // shell's web-process module, or as one script of Base64 text. Frames below
  // the top never ask: either way they reach the top document only. Whichever
  // of the bytes and the response comes second completes the call.
  const bulkAsked = window === window.top && typeof fromBase64 === 'function' &&
                    typeof getRandomValues === 'function';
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

  // What the carrier hands back for a call sent to the request scheme: the
  // answer read from the response, word that its bytes come beside, or word
  // that the call went by message (the request scheme failed) and its answer
  // comes as a script.
  function onAnswer(event) {
    const answer = apply(eventDetail, event, []);
    if (answer === null || typeof answer !== 'object') return;
    const token = typeof answer.token === 'string' ? answer.token : '';
    const callback = answer.callback >>> 0;
    const error = answer.error >>> 0;
    if (answer.kind === 'beside' && token && bulkCalls[token]) {
      apply(then, bulkBytes(token), [function (bytes) {
        if (bytes === null) I.runCallback(error, 'the answer could not be read');
        else I.runCallback(callback, bytes);
      }]);
      return;
    }
    if (token) delete bulkCalls[token];
    if (answer.kind === 'message') {
      endpointBlocked = true;
    } else if (answer.kind === 'answer') {
      let ok = answer.ok === true;
      let data = answer.data;
      if (answer.json === true) {
        try {
          data = parse(data);
        } catch (e) {
          ok = false;
          data = toText(e);
        }
      }
      I.runCallback(ok ? callback : error, data);
    }
  }

  function handOver(message) {
    // Listening again costs nothing when this listener is in place already,
    // and brings it back after document.open() took the document's away.
    apply(addEventListener, doc, [ANSWER_EVENT, onAnswer]);
    const raw = isRaw(message.payload);
    const token = bulkAsked && !endpointBlocked ? bulkToken() : '';
    if (token) bulkCalls[token] = { __proto__: null, bytes: undefined, resolve: null };
    const headers = message.options && message.options.headers;
    const call = {
      cmd: toText(message.cmd),
      callback: message.callback >>> 0,
      error: message.error >>> 0,
      raw: raw,
      body: raw ? rawBytes(message.payload) : jsonText(message.payload),
      headers: headerPairs(headers),
      hasHeaders: !!headers,
      token: token,
      viewToken: toText(I.viewToken)
    };
    apply(dispatchEvent, doc, [new NativeCustomEvent(CALL_EVENT, { detail: call })]);
  }

  Object.defineProperty(I, 'ipc', {
    value: handOver,
    writable: false, configurable: false, enumerable: true
  });
})();
