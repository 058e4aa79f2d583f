// The bridge's carrier: the only script that holds the invoke key. It runs in
// a script world of its own in the top document, so it shares the document
// with the page but none of the page's objects: every built-in it uses is
// this world's own, whatever page script replaced in its world and however
// often the engine runs the document's start scripts again (document.open()
// does). The page's side (bridge_transport.js) hands each call over as a
// copy of plain data; the carrier adds the key and sends it, first as a POST
// to the shell's request scheme and, once that fails for this page (blocked
// scheme, content-security policy, network error), as a posted message for
// the rest of the page's life. The message handler is registered in this
// world only.
//
// The key goes to the shell's own request scheme (an address built here, from
// the command's name) or into a message for the shell's own handler, nowhere
// else, and it never meets anything of the page's world.
(function () {
  'use strict';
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
  const CALL_EVENT = __CALL_EVENT__;
  const ANSWER_EVENT = __ANSWER_EVENT__;
  // Where this world keeps its one listener: a later run of this script in
  // the same global finds it and only listens again.
  const SLOT = '__zorvaneCarrier';

  if (typeof window[SLOT] !== 'function') {
    let endpointBlocked = false;
    const bulkField = BULK_HEADER.toLowerCase();
    const keyField = KEY_HEADER.toLowerCase();

    let postText = null;
    if (window.webkit && window.webkit.messageHandlers &&
        window.webkit.messageHandlers[MESSAGE_HANDLER]) {
      const handler = window.webkit.messageHandlers[MESSAGE_HANDLER];
      postText = function (text) { handler.postMessage(text); };
    } else if (window.chrome && window.chrome.webview) {
      const webview = window.chrome.webview;
      postText = function (text) { webview.postMessage(text); };
    }

    const answer = function (detail) {
      document.dispatchEvent(new CustomEvent(ANSWER_EVENT, { detail: detail }));
    };

    // The page's header pairs as texts, whatever the copy holds.
    const pairsOf = function (headers) {
      const pairs = [];
      if (!Array.isArray(headers)) return pairs;
      for (const pair of headers) {
        if (Array.isArray(pair) && pair.length === 2) pairs.push([String(pair[0]), String(pair[1])]);
      }
      return pairs;
    };

    // The key comes first, before any text the page made: nothing the page
    // wrote can open a string around it.
    const sendByMessage = function (call) {
      if (!postText) {
        console.error('[zorvane] no message channel to the shell');
        return;
      }
      const options = call.hasHeaders
        ? JSON.stringify({ headers: call.pairs, customProtocolIpcBlocked: endpointBlocked })
        : endpointBlocked ? '{"headers":[],"customProtocolIpcBlocked":true}'
                          : '{"headers":[],"customProtocolIpcBlocked":false}';
      const payload = call.raw ? '"payloadKind":"bytes","payload":[' + call.body.join(',') + ']'
                               : '"payloadKind":"json","payload":' + call.body;
      postText('{"invokeKey":"' + KEY + '","cmd":' + JSON.stringify(call.cmd) + ',"callback":' +
               call.callback + ',"error":' + call.error + ',' + payload + ',"options":' + options +
               ',"viewToken":' + JSON.stringify(call.viewToken) + '}');
    };

    const sendByEndpoint = function (call) {
      const headers = { __proto__: null };
      for (const pair of call.pairs) headers[pair[0].toLowerCase()] = pair[1];
      headers['Content-Type'] = call.raw ? 'application/octet-stream' : 'application/json';
      headers[CALLBACK_HEADER] = String(call.callback);
      headers[ERROR_HEADER] = String(call.error);
      if (call.token) headers[bulkField] = call.token;
      else delete headers[bulkField];
      delete headers[keyField];
      headers[KEY_HEADER] = KEY;
      // The address convertFileSrc gives, built here.
      const command = encodeURIComponent(call.cmd);
      const url = OS_NAME === 'windows'
        ? LOCAL_SCHEME + '://' + REQUEST_SCHEME + '.localhost/' + command
        : REQUEST_SCHEME + '://localhost/' + command;
      const reply = { token: call.token, callback: call.callback, error: call.error };
      fetch(url, { method: 'POST', headers: headers, body: call.body }).then(function (response) {
        const ok = response.headers.get(STATUS_HEADER) === 'ok';
        if (call.token && ok && response.headers.get(BULK_HEADER) === call.token) {
          reply.kind = 'beside';
          answer(reply);
          return;
        }
        const type = response.headers.get('Content-Type') || '';
        const media = type.split(';')[0].trim();
        const read = media === 'application/json' || media === 'text/plain' ? response.text()
                                                                           : response.arrayBuffer();
        return read.then(function (data) {
          reply.kind = 'answer';
          reply.ok = ok;
          reply.json = media === 'application/json';
          reply.data = data;
          answer(reply);
        }, function (reason) {
          reply.kind = 'answer';
          reply.ok = false;
          reply.data = String(reason);
          answer(reply);
        });
      }, function () {
        console.warn('[zorvane] the shell request endpoint failed; falling back to message posting');
        endpointBlocked = true;
        reply.kind = 'message';
        answer(reply);
        sendByMessage(call);
      });
    };

    const onCall = function (event) {
      const detail = event.detail;
      if (detail === null || typeof detail !== 'object') return;
      const raw = detail.raw === true;
      const call = {
        cmd: String(detail.cmd),
        callback: detail.callback >>> 0,
        error: detail.error >>> 0,
        raw: raw,
        body: raw ? (detail.body instanceof Uint8Array ? detail.body : new Uint8Array(0))
                  : String(detail.body),
        pairs: pairsOf(detail.headers),
        hasHeaders: detail.hasHeaders === true,
        token: typeof detail.token === 'string' ? detail.token : '',
        viewToken: String(detail.viewToken)
      };
      if (endpointBlocked) {
        if (call.token) answer({ token: call.token, kind: 'message' });
        sendByMessage(call);
      } else {
        sendByEndpoint(call);
      }
    };
    Object.defineProperty(window, SLOT, { value: onCall });
  }
  // document.open() takes the document's listeners away; this run brings the
  // one listener back (listening twice with the same function is one listener).
  document.addEventListener(CALL_EVENT, window[SLOT]);
})();
