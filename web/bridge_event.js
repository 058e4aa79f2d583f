// Events from the shell. The shell records each listener for this web view and,
// to deliver an event, calls dispatch with the event and the matching
// [listener id, callback id] pairs; each callback receives { event, payload, id }.
(function () {
  'use strict';
  const I = window.__ZORVANE_INTERNALS__;

  function dispatch(event, listeners) {
    for (const pair of listeners) {
      I.runCallback(pair[1], { event: event.event, payload: event.payload, id: pair[0] });
    }
  }

  function listen(event, handler, target) {
    const callback = I.transformCallback(handler, false);
    return I.invoke('plugin:event|listen', {
      event: event, target: target || { kind: 'Any' }, handler: callback
    }).then(function (eventId) {
      return function () {
        I.unregisterCallback(callback);
        return I.invoke('plugin:event|unlisten', { event: event, eventId: eventId });
      };
    }, function (reason) {
      I.unregisterCallback(callback);
      throw reason;
    });
  }

  function emit(event, payload) {
    return I.invoke('plugin:event|emit', { event: event, payload: payload });
  }

  function emitTo(target, event, payload) {
    return I.invoke('plugin:event|emit_to', { target: target, event: event, payload: payload });
  }

  Object.defineProperty(I, 'event', {
    value: Object.freeze({ dispatch: dispatch, listen: listen, emit: emit, emitTo: emitTo }),
    writable: false, configurable: false, enumerable: true
  });
})();
