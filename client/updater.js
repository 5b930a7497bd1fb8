// The shell's self-update, step by step, for a page that shows its own
// update interface. An installed update takes effect after `relaunch()`.

import { Channel, invoke } from './core.js'
import { QuintaraError } from './error.js'

// The shell takes headers as [name, value] pairs; a Map or an object is
// turned into them.
function headerPairs (headers) {
  if (Array.isArray(headers)) return headers
  if (headers instanceof Map) return [...headers]
  return Object.entries(headers)
}

function transfer (options = {}) {
  const args = {}
  if (options.headers !== undefined) args.headers = headerPairs(options.headers)
  if (options.timeout !== undefined) args.timeout = options.timeout
  return args
}

function eventChannel (onEvent) {
  return new Channel(onEvent ?? (() => {}))
}

/** A release the endpoint offers; `close()` releases it in the shell. */
export class Update {
  #bytesRid = null

  constructor (description) {
    this.rid = description.rid
    this.currentVersion = description.currentVersion
    this.version = description.version
    this.date = description.date ?? null
    this.body = description.body ?? null
    this.rawJson = description.rawJson
  }

  /** Downloads and verifies the package; `onEvent` gets `{ event, data }` (Started, Progress, Finished). */
  async download (onEvent, options = {}) {
    const channel = eventChannel(onEvent)
    this.#bytesRid = await invoke('plugin:updater|download',
      { rid: this.rid, onEvent: channel, ...transfer(options) })
  }

  /** Installs the package `download()` fetched. */
  async install () {
    if (this.#bytesRid === null) {
      throw new QuintaraError('download() must finish before install()',
        { kind: 'badArguments', command: 'plugin:updater|install' })
    }
    await invoke('plugin:updater|install', { updateRid: this.rid, bytesRid: this.#bytesRid })
    this.#bytesRid = null
  }

  /** Download, signature check and installation in one go. */
  async downloadAndInstall (onEvent, options = {}) {
    const channel = eventChannel(onEvent)
    await invoke('plugin:updater|download_and_install',
      { rid: this.rid, onEvent: channel, ...transfer(options) })
  }

  /** Releases the update (and a downloaded package not installed) in the shell. */
  async close () {
    if (this.#bytesRid !== null) {
      const bytesRid = this.#bytesRid
      this.#bytesRid = null
      await invoke('plugin:resources|close', { rid: bytesRid })
    }
    await invoke('plugin:resources|close', { rid: this.rid })
  }
}

/**
 * Asks the update endpoint for a newer release. Resolves with an `Update`,
 * or null when there is none. Options: `headers`, `timeout` (ms), `proxy`,
 * `target`, `allowDowngrades`.
 */
export async function check (options = {}) {
  const args = transfer(options)
  for (const key of ['proxy', 'target', 'allowDowngrades']) {
    if (options[key] !== undefined) args[key] = options[key]
  }
  const description = await invoke('plugin:updater|check', args)
  return description === null ? null : new Update(description)
}
