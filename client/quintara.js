// The panel's side of the Quintara OS desktop shell: call native commands,
// receive channel messages and events. Works in a plain browser tab too:
// `isShell()` is false there and every call rejects with a `refused` error.

export { isShell, invoke, Channel } from './core.js'
export { QuintaraError, kindOf } from './error.js'
export { listen, once, emit, emitTo } from './event.js'
export * as app from './app.js'
export * as event from './event.js'
export * as notification from './notification.js'
export * as opener from './opener.js'
export * as path from './path.js'
export * as process from './process.js'
export * as updater from './updater.js'
export * as window from './window.js'
