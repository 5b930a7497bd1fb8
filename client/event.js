// Named events: the window's drag and drop, and events the page sends itself.

import { bridge, invoke, notInShell } from './core.js'

const ANY = { kind: 'Any' }

/**
 * Listens to a named event (for example `quintara://drag-drop`). The handler
 * gets `{ event, payload, id }`. Resolves with a function that stops
 * listening.
 */
export async function listen (event, handler, options = {}) {
  const b = bridge()
  if (!b) return notInShell('plugin:event|listen')
  const target = options.target ?? ANY
  const handlerId = b.transformCallback(handler)
  let eventId
  try {
    eventId = await invoke('plugin:event|listen', { event, target, handler: handlerId })
  } catch (error) {
    b.unregisterCallback(handlerId)
    throw error
  }
  return async () => {
    window.__QUINTARA_EVENTS__?.unregisterListener(event, eventId)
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

/** The window's drag and drop events. */
export const DRAG_ENTER = 'quintara://drag-enter'
export const DRAG_OVER = 'quintara://drag-over'
export const DRAG_DROP = 'quintara://drag-drop'
export const DRAG_LEAVE = 'quintara://drag-leave'
