// The page side of the event service that page code may call directly.
(function () {
  const bridge = window.__QUINTARA_BRIDGE__

  // Forgets a listener in this document alone; the client library calls it
  // when page code stops listening, before telling the shell.
  function unregisterListener (event, eventId) {
    const forEvent = bridge._listeners[event]
    if (!forEvent) return
    const listener = forEvent[eventId]
    if (!listener) return
    bridge.unregisterCallback(listener.handlerId)
    delete forEvent[eventId]
  }

  Object.defineProperty(window, '__QUINTARA_EVENTS__', {
    value: { unregisterListener: unregisterListener },
    enumerable: true
  })
})()
