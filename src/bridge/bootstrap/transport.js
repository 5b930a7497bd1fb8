// Carries call messages to the shell and brings the answers back.
//
// The invoke key lives only in this closure: page code can send calls through
// `postMessage`, but cannot read the key, so a document or frame that did not
// get these scripts cannot make calls the shell accepts. Everything the key
// passes through is captured here, before any page script can replace it.
(function () {
  const bridge = window.__QUINTARA_BRIDGE__
  const invokeKey = __QUINTARA_INVOKE_KEY__
  const nativeFetch = typeof window.fetch === 'function' ? window.fetch.bind(window) : null
  const encode = window.encodeURIComponent
  const stringify = JSON.stringify
  const warn = window.console.warn.bind(window.console)
  const isView = ArrayBuffer.isView
  const NativeArrayBuffer = ArrayBuffer
  const NativeUint8Array = Uint8Array
  const NativeMap = Map
  const arrayFrom = Array.from
  const fromEntries = Object.fromEntries
  const HOOK = '__QUINTARA_TO_BRIDGE__'

  function findHandler () {
    const webkit = window.webkit
    const handlers = webkit && webkit.messageHandlers
    const handler = handlers && handlers.quintaraBridge
    return handler ? handler.postMessage.bind(handler) : null
  }
  let postToHandler = findHandler()

  function replacer (key, value) {
    if (value instanceof NativeMap) return fromEntries(value)
    if (value instanceof NativeUint8Array) return arrayFrom(value)
    if (value instanceof NativeArrayBuffer) return arrayFrom(new NativeUint8Array(value))
    if (value !== null && typeof value === 'object' && typeof value[HOOK] === 'function') {
      return value[HOOK]()
    }
    return value
  }

  // The call body: raw bytes for binary data given as the whole payload,
  // JSON text for anything else.
  function toBody (payload) {
    if (payload instanceof NativeArrayBuffer) return { bytes: new NativeUint8Array(payload) }
    if (isView(payload)) {
      return { bytes: new NativeUint8Array(payload.buffer, payload.byteOffset, payload.byteLength) }
    }
    const text = stringify(payload, replacer)
    return { json: text === undefined ? 'null' : text }
  }

  // A null-prototype record: no setter the page may have put on
  // Object.prototype sees what is stored in it.
  function extraHeaders (options) {
    const out = Object.create(null)
    const given = options && options.headers
    if (!given) return out
    if (typeof given.forEach === 'function' && !Array.isArray(given)) {
      given.forEach(function (value, name) { out[name] = String(value) })
    } else if (Array.isArray(given)) {
      for (const pair of given) out[pair[0]] = String(pair[1])
    } else {
      for (const name of Object.keys(given)) out[name] = String(given[name])
    }
    return out
  }

  function answer (message, ok, data) {
    bridge.runCallback(ok ? message.callback : message.error, data)
  }

  function sendByScheme (message, body, headers) {
    headers['Content-Type'] = body.bytes ? 'application/octet-stream' : 'application/json'
    headers['X-Quintara-Callback'] = String(message.callback)
    headers['X-Quintara-Error'] = String(message.error)
    headers['X-Quintara-Invoke-Key'] = invokeKey
    return nativeFetch('qbridge://localhost/' + encode(message.cmd), {
      method: 'POST',
      body: body.bytes ? body.bytes : body.json,
      headers: headers
    }).then(function (response) {
      const ok = response.headers.get('X-Quintara-Answer') === 'ok'
      const type = response.headers.get('Content-Type') || ''
      const read = type.startsWith('application/json')
        ? response.json()
        : type.startsWith('application/octet-stream') ? response.arrayBuffer() : response.text()
      read.then(function (data) { answer(message, ok, data) })
    })
  }

  function sendByHandler (message, body, headers) {
    if (!postToHandler) postToHandler = findHandler()
    const record = Object.create(null)
    record.cmd = message.cmd
    record.callback = message.callback
    record.error = message.error
    record.headers = headers
    record.invokeKey = invokeKey
    if (body.bytes) {
      record.bytes = arrayFrom(body.bytes)
    } else {
      record.json = body.json
    }
    postToHandler(record)
  }

  let schemeFailed = nativeFetch === null
  function postMessage (message) {
    const body = toBody(message.payload)
    const headers = extraHeaders(message.options)
    if (schemeFailed) {
      sendByHandler(message, body, headers)
      return
    }
    sendByScheme(message, body, headers).catch(function () {
      if (!schemeFailed) {
        schemeFailed = true
        warn('The qbridge:// transport of the page bridge failed in this document ' +
             '(a content security policy may block it); the quintaraBridge message ' +
             'handler carries this call and every later one.')
      }
      sendByHandler(message, body, extraHeaders(message.options))
    })
  }

  Object.defineProperty(bridge, 'postMessage', { value: postMessage, enumerable: true })
})()
