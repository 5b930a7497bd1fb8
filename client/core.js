// Calls into the shell and the channels it streams back through. Outside the
// shell every call rejects with the same `refused` error and a `Channel` is
// inert, so the panel runs unchanged in a plain browser tab.

import { NOT_IN_SHELL, QuintaraError } from './error.js'

const HOOK = '__QUINTARA_TO_BRIDGE__'
const FETCH_COMMAND = 'plugin:__channel__|fetch'
const FETCH_WATCHED = Symbol.for('quintara.client.channelFetch')

export function bridge () {
  const b = typeof window !== 'undefined' ? window.__QUINTARA_BRIDGE__ : undefined
  return b && typeof b.invoke === 'function' && typeof b.transformCallback === 'function' ? b : undefined
}

/** True when the page runs inside the shell. */
export function isShell () {
  return typeof window !== 'undefined' && window.__QUINTARA_SHELL__ === true
}

export function notInShell (command) {
  return Promise.reject(new QuintaraError(NOT_IN_SHELL, { kind: 'refused', command }))
}

/**
 * Calls a native command, such as `plugin:app|version`. Resolves with its
 * answer (JSON value, or ArrayBuffer for bytes); rejects with a
 * `QuintaraError` whose message is the shell's text.
 */
export function invoke (command, args = {}, options) {
  const b = bridge()
  if (!b) return notInShell(command)
  return b.invoke(command, args, options).catch((failure) => {
    throw QuintaraError.from(failure, command)
  })
}

// Channels of this client, by callback id, for the fetch of large messages.
const channels = new Map()

// The bridge fetches a large channel message from the shell when told to;
// when that fetch fails the message is gone, and a channel waiting for it
// would wait forever. For this client's channels the fetch is done here, so
// a failure ends the channel with an error instead.
function watchChannelFetches (b) {
  const original = b._channelFetch
  if (typeof original !== 'function' || original[FETCH_WATCHED]) return
  const watched = function (callbackId, index, dataId, isJson) {
    if (!channels.has(callbackId)) return original.apply(this, arguments)
    const headers = { 'X-Quintara-Channel-Id': String(dataId) }
    b.invoke(FETCH_COMMAND, null, { headers }).then((data) => {
      let message
      try {
        message = isJson ? JSON.parse(new TextDecoder().decode(data)) : data
      } catch (problem) {
        b.runCallback(callbackId, { index, error: 'a channel message could not be read: ' + problem.message })
        return
      }
      b.runCallback(callbackId, { index, message })
    }, (failure) => {
      b.runCallback(callbackId, { index, error: failure })
    })
  }
  watched[FETCH_WATCHED] = true
  try {
    Object.defineProperty(b, '_channelFetch', { value: watched, configurable: true })
  } catch {
    // A bridge that does not let us in keeps its own fetch.
  }
}

/**
 * A stream of messages from the native side, passed to a command as an
 * argument. Messages reach `onmessage` in order, whatever order they arrive
 * in. The channel ends when the shell drops it (`ended`), or with an error
 * (`error`, `onerror`) when a message could not be fetched.
 */
export class Channel {
  #onmessage = () => {}
  #onerror = () => {}
  #nextIndex = 0
  #pending = new Map()
  #ended = false
  #error = null

  constructor (onmessage) {
    if (onmessage) this.#onmessage = onmessage
    this.id = null
    const b = bridge()
    if (!b) return
    watchChannelFetches(b)
    this.id = b.transformCallback((data) => this.#receive(data))
    channels.set(this.id, this)
  }

  #receive (data) {
    if (this.#ended || data === null || typeof data !== 'object' || !Number.isInteger(data.index)) return
    if (data.index < this.#nextIndex) return
    this.#pending.set(data.index, data)
    while (!this.#ended && this.#pending.has(this.#nextIndex)) {
      const next = this.#pending.get(this.#nextIndex)
      this.#pending.delete(this.#nextIndex)
      this.#nextIndex++
      if (next.end) {
        this.#finish(null)
      } else if ('error' in next) {
        this.#finish(QuintaraError.from(next.error, FETCH_COMMAND))
      } else {
        this.#onmessage(next.message)
      }
    }
  }

  #finish (error) {
    this.#ended = true
    this.#error = error
    this.#pending.clear()
    channels.delete(this.id)
    bridge()?.unregisterCallback(this.id)
    if (error) this.#onerror(error)
  }

  set onmessage (handler) { this.#onmessage = handler }
  get onmessage () { return this.#onmessage }
  set onerror (handler) { this.#onerror = handler }
  get onerror () { return this.#onerror }
  get ended () { return this.#ended }
  get error () { return this.#error }

  [HOOK] () { return '__CHANNEL__:' + this.id }
  toJSON () { return this[HOOK]() }
}
