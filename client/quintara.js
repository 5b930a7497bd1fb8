// The panel's side of the Quintara OS desktop shell: call native commands,
// receive channel messages and events. Works in a plain browser tab too:
// `isShell()` is false there and `invoke` rejects.

const HOOK = '__QUINTARA_TO_BRIDGE__'

function bridge () {
  return typeof window !== 'undefined' ? window.__QUINTARA_BRIDGE__ : undefined
}

/** True when the page runs inside the shell. */
export function isShell () {
  return typeof window !== 'undefined' && window.__QUINTARA_SHELL__ === true
}

/**
 * Calls a native command, such as `plugin:app|version`. Resolves with its
 * answer (JSON value, or ArrayBuffer for bytes); rejects with a text.
 */
export function invoke (command, args = {}, options) {
  const b = bridge()
  if (!b || typeof b.invoke !== 'function') {
    return Promise.reject('the Quintara OS bridge is not available in this page')
  }
  return b.invoke(command, args, options)
}

/**
 * A stream of messages from the native side, passed to a command as an
 * argument. Messages reach `onmessage` in order, whatever order they arrive in.
 */
export class Channel {
  #onmessage = () => {}
  #nextIndex = 0
  #pending = new Map()
  #ended = false

  constructor (onmessage) {
    if (onmessage) this.#onmessage = onmessage
    this.id = bridge().transformCallback((data) => this.#receive(data))
  }

  #receive (data) {
    this.#pending.set(data.index, data)
    while (this.#pending.has(this.#nextIndex)) {
      const next = this.#pending.get(this.#nextIndex)
      this.#pending.delete(this.#nextIndex)
      this.#nextIndex++
      if (next.end) {
        this.#ended = true
        bridge().unregisterCallback(this.id)
        return
      }
      this.#onmessage(next.message)
    }
  }

  set onmessage (handler) { this.#onmessage = handler }
  get onmessage () { return this.#onmessage }
  get ended () { return this.#ended }

  [HOOK] () { return '__CHANNEL__:' + this.id }
  toJSON () { return this[HOOK]() }
}

const ANY = { kind: 'Any' }

/**
 * Listens to a named event (for example `quintara://drag-drop`). The handler
 * gets `{ event, payload, id }`. Resolves with a function that stops
 * listening.
 */
export async function listen (event, handler, options = {}) {
  const b = bridge()
  const target = options.target ?? ANY
  const handlerId = b.transformCallback(handler)
  const eventId = await invoke('plugin:event|listen', { event, target, handler: handlerId })
  return async () => {
    window.__QUINTARA_EVENTS__.unregisterListener(event, eventId)
    await invoke('plugin:event|unlisten', { event, eventId })
  }
}

/** Like `listen`, for the first event only. */
export async function once (event, handler, options = {}) {
  let stop = null
  let done = false
  stop = await listen(event, (e) => {
    if (done) return
    done = true
    stop && stop()
    handler(e)
  }, options)
  return stop
}

/** Sends an event to every listener. */
export function emit (event, payload) {
  return invoke('plugin:event|emit', { event, payload })
}

/** Sends an event to the listeners of one target, e.g. `{ kind: 'Window', label: 'main' }`. */
export function emitTo (target, event, payload) {
  if (typeof target === 'string') target = { kind: 'AnyLabel', label: target }
  return invoke('plugin:event|emit_to', { target, event, payload })
}
