// The page bridge's own functions: callbacks, `invoke` and the receiving end
// of answers, channel messages and events.
(function () {
  const bridge = window.__QUINTARA_BRIDGE__

  if (__QUINTARA_FREEZE_PROTOTYPE__) Object.freeze(Object.prototype)

  function deepFreeze (object) {
    for (const value of Object.values(object)) {
      if (value !== null && typeof value === 'object') deepFreeze(value)
    }
    return Object.freeze(object)
  }

  function define (name, value, enumerable) {
    Object.defineProperty(bridge, name, { value: value, enumerable: enumerable, configurable: true })
  }

  define('pattern', deepFreeze({ pattern: 'brownfield' }), true)

  // Brownfield: every call message goes to the transport unchanged.
  define('ipc', function ipc (message) { bridge.postMessage(message) }, true)

  const callbacks = new Map()

  function freshId () {
    const ids = new Uint32Array(1)
    do {
      window.crypto.getRandomValues(ids)
    } while (callbacks.has(ids[0]))
    return ids[0]
  }

  function transformCallback (callback, once) {
    const id = freshId()
    callbacks.set(id, function (data) {
      if (once) callbacks.delete(id)
      return callback && callback(data)
    })
    return id
  }

  function unregisterCallback (id) {
    callbacks.delete(id)
  }

  function runCallback (id, data) {
    const callback = callbacks.get(id)
    if (callback) {
      callback(data)
    } else {
      console.warn('[Quintara OS] No callback with id ' + id + '. This can happen when the ' +
                   'page was reloaded while an asynchronous native operation was running.')
    }
  }

  function convertFileSrc (path, protocol) {
    return (protocol || 'asset') + '://localhost/' + encodeURIComponent(path)
  }

  // Calls made while `ipc` is missing wait here, in order.
  const waiting = []
  let waitTimer = null

  function whenIpcReady (send) {
    waiting.push(send)
    if (waitTimer !== null) return
    waitTimer = setInterval(function () {
      if (typeof bridge.ipc !== 'function') return
      clearInterval(waitTimer)
      waitTimer = null
      for (const next of waiting.splice(0)) next()
    }, 50)
  }

  function invoke (cmd, args, options) {
    if (args === undefined) args = {}
    return new Promise(function (resolve, reject) {
      const callback = transformCallback(function (result) {
        resolve(result)
        callbacks.delete(error)
      }, true)
      const error = transformCallback(function (failure) {
        reject(failure)
        callbacks.delete(callback)
      }, true)
      const message = { cmd: cmd, callback: callback, error: error, payload: args, options: options }
      const send = function () { bridge.ipc(message) }
      if (typeof bridge.ipc === 'function' && waiting.length === 0) {
        send()
      } else {
        whenIpcReady(send)
      }
    })
  }

  define('transformCallback', transformCallback, true)
  define('unregisterCallback', unregisterCallback, true)
  define('runCallback', runCallback, true)
  define('callbacks', callbacks, true)
  define('convertFileSrc', convertFileSrc, true)
  define('invoke', invoke, true)

  // Event listeners of this document, by event name and listener id.
  const listeners = {}
  define('_listeners', listeners, false)

  define('_registerListener', function (event, eventId, target, handlerId) {
    if (!listeners[event]) listeners[event] = {}
    listeners[event][eventId] = { target: target, handlerId: handlerId }
  }, false)

  // Delivers one event to the listeners named by the shell; each gets its
  // own record with its own id.
  define('_dispatchEvent', function (event, eventIds) {
    const forEvent = listeners[event.event]
    if (!forEvent) return
    for (const eventId of eventIds) {
      const listener = forEvent[eventId]
      if (!listener) continue
      runCallback(listener.handlerId, { event: event.event, payload: event.payload, id: eventId })
    }
  }, false)

  // Answers and channel messages that carry bytes.
  define('_runCallbackBytes', function (id, bytes) {
    runCallback(id, new Uint8Array(bytes).buffer)
  }, false)

  define('_channelBytes', function (callbackId, index, bytes) {
    runCallback(callbackId, { message: new Uint8Array(bytes).buffer, index: index })
  }, false)

  // A large channel message waits in the shell until fetched.
  define('_channelFetch', function (callbackId, index, dataId, isJson) {
    invoke('plugin:__channel__|fetch', null, { headers: { 'X-Quintara-Channel-Id': String(dataId) } })
      .then(function (data) {
        const message = isJson ? JSON.parse(new TextDecoder().decode(data)) : data
        runCallback(callbackId, { message: message, index: index })
      }, function () {})
  }, false)
})()
