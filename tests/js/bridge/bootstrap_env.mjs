// Loads the bridge's bootstrap scripts into a fresh jsdom window the way the
// shell does: same order, same placeholders filled in.
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { JSDOM } from 'jsdom'

const here = dirname(fileURLToPath(import.meta.url))
export const bootstrapDir = join(here, '..', '..', '..', 'src', 'bridge', 'bootstrap')

export const TEST_KEY = 'k3y.Z85-tEsT+0123456'

export function readScript (name) {
  return readFileSync(join(bootstrapDir, name + '.js'), 'utf8')
}

export function fill (name, key = TEST_KEY) {
  return readScript(name)
    .replaceAll('__QUINTARA_INVOKE_KEY__', JSON.stringify(key))
    .replaceAll('__QUINTARA_WINDOW_LABEL__', JSON.stringify('main'))
    .replaceAll('__QUINTARA_WEBVIEW_LABEL__', JSON.stringify('main'))
    .replaceAll('__QUINTARA_FREEZE_PROTOTYPE__', 'false')
}

export const ORDER = ['bridge_global', 'transport', 'metadata', 'core', 'path_data',
  'event_internals', 'drag_region', 'print']

// A fetch that records each request and answers with what `answer` gives.
export function fakeFetch (answer) {
  const requests = []
  const fetch = (url, init) => {
    requests.push({ url, init })
    return answer(url, init)
  }
  return { fetch, requests }
}

export function response ({ ok = true, type = 'application/json', body = 'null' } = {}) {
  const headers = new Map([['x-quintara-answer', ok ? 'ok' : 'error'], ['content-type', type]])
  return Promise.resolve({
    headers: { get: (name) => headers.get(name.toLowerCase()) ?? null },
    json: () => Promise.resolve(JSON.parse(body)),
    text: () => Promise.resolve(body),
    arrayBuffer: () => Promise.resolve(body.buffer ?? new TextEncoder().encode(body).buffer)
  })
}

// `fetch` and `handler` stand in for the engine's fetch and the
// `quintaraBridge` message handler, `globals` for other built-ins; they are
// installed before the scripts run, as the engine's would be.
export function makeWindow ({ fetch, handler, globals = {}, scripts = ORDER, html = '<!doctype html><body></body>' } = {}) {
  const dom = new JSDOM(html, { runScripts: 'outside-only', pretendToBeVisual: true })
  const window = dom.window
  const warnings = []
  window.console.warn = (...args) => warnings.push(args.join(' '))
  if (fetch) window.fetch = fetch
  for (const [name, value] of Object.entries(globals)) window[name] = value
  if (handler) window.webkit = { messageHandlers: { quintaraBridge: { postMessage: handler } } }
  for (const name of scripts) window.eval(fill(name))
  return { dom, window, warnings, bridge: window.__QUINTARA_BRIDGE__ }
}

export const tick = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms))
