// Carries call messages to the shell and brings the answers back.
//
// The invoke key lives only in this closure: page code can send calls through
// `postMessage`, but cannot read the key, so a document or frame that did not
// get these scripts cannot make calls the shell accepts. Everything the key
// passes through is taken here, before any page script runs, and never looked
// up again: the engine's fetch and message handler, and the functions used on
// the way. The objects that carry the key (fetch options, their headers, the
// handler's message) have no prototype, so no getter or setter the page puts
// on Object.prototype is ever called with them.
(function () {
  const bridge = window.__QUINTARA_BRIDGE__
  const invokeKey = __QUINTARA_INVOKE_KEY__
  const apply = Reflect.apply
  const nativeFetch = typeof window.fetch === 'function' ? window.fetch : null
  const promiseThen = Promise.prototype.then
  const encode = window.encodeURIComponent
  const stringify = JSON.stringify
  const toText = String
  const isArray = Array.isArray
  const ownKeys = Object.keys
  const warnFunction = window.console.warn
  const console = window.console
  const isView = ArrayBuffer.isView
  const NativeArrayBuffer = ArrayBuffer
  const NativeUint8Array = Uint8Array
  const NativeMap = Map
  const arrayFrom = Array.from
  const fromEntries = Object.fromEntries
  const HOOK = '__QUINTARA_TO_BRIDGE__'

  // Found once: a handler the page puts in place later never sees a call.
  const handler = (function () {
    const webkit = window.webkit
    const handlers = webkit && webkit.messageHandlers
    const found = handlers && handlers.quintaraBridge
    const post = found && found.postMessage
    return typeof post === 'function' ? { target: found, post: post } : null
  })()

  function warn (text) { apply(warnFunction, console, [text]) }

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

  // The call's own headers, copied into a record without a prototype.
  function extraHeaders (options) {
    const out = { __proto__: null }
    const given = options && options.headers
    if (!given) return out
    if (typeof given.forEach === 'function' && !isArray(given)) {
      given.forEach(function (value, name) { out[toText(name)] = toText(value) })
    } else if (isArray(given)) {
      for (let i = 0; i < given.length; i++) {
        const pair = given[i]
        out[toText(pair[0])] = toText(pair[1])
      }
    } else {
      const names = ownKeys(given)
      for (let i = 0; i < names.length; i++) out[names[i]] = toText(given[names[i]])
    }
    return out
  }

  function answer (message, ok, data) {
    bridge.runCallback(ok ? message.callback : message.error, data)
  }

  // A bare response (a dropped call, a request the shell could not read)
  // answers nobody: the call's promise stays as it is.
  function readAnswer (message, response) {
    const kind = response.headers.get('X-Quintara-Answer')
    if (kind !== 'ok' && kind !== 'error') return
    const ok = kind === 'ok'
    const type = response.headers.get('Content-Type') || ''
    const read = type.startsWith('application/json')
      ? response.json()
      : type.startsWith('application/octet-stream') ? response.arrayBuffer() : response.text()
    apply(promiseThen, read, [function (data) { answer(message, ok, data) }])
  }

  // Calls `failed` only when the request itself fails, never for a fault
  // in reading its answer, so no call is sent twice.
  function sendByScheme (message, body, headers, failed) {
    headers['Content-Type'] = body.bytes ? 'application/octet-stream' : 'application/json'
    headers['X-Quintara-Callback'] = toText(message.callback)
    headers['X-Quintara-Error'] = toText(message.error)
    headers['X-Quintara-Invoke-Key'] = invokeKey
    const init = { __proto__: null, method: 'POST', body: body.bytes ? body.bytes : body.json, headers: headers }
    const request = apply(nativeFetch, window, ['qbridge://localhost/' + encode(message.cmd), init])
    apply(promiseThen, request, [function (response) { readAnswer(message, response) }, failed])
  }

  function sendByHandler (message, body, headers) {
    if (handler === null) return
    const record = { __proto__: null }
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
    apply(handler.post, handler.target, [record])
  }

  let schemeFailed = nativeFetch === null
  function postMessage (message) {
    const body = toBody(message.payload)
    const headers = extraHeaders(message.options)
    if (schemeFailed) {
      sendByHandler(message, body, headers)
      return
    }
    sendByScheme(message, body, headers, function () {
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
