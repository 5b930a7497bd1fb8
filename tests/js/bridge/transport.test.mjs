import { test } from 'node:test'
import assert from 'node:assert/strict'
import { makeWindow, fakeFetch, response, tick, TEST_KEY } from './bootstrap_env.mjs'

function decodeBody (body) {
  return typeof body === 'string' ? JSON.parse(body) : body
}

test('the first transport posts to qbridge with the call headers', async () => {
  const f = fakeFetch(() => response({ body: '"pong"' }))
  const { bridge } = makeWindow({ fetch: f.fetch })
  const answer = await bridge.invoke('plugin:opener|open_url', { url: 'https://x/' },
    { headers: { 'X-Extra': 'yes' } })
  assert.equal(answer, 'pong')
  assert.equal(f.requests.length, 1)
  const { url, init } = f.requests[0]
  assert.equal(url, 'qbridge://localhost/plugin%3Aopener%7Copen_url')
  assert.equal(init.method, 'POST')
  assert.equal(init.headers['Content-Type'], 'application/json')
  assert.equal(init.headers['X-Quintara-Invoke-Key'], TEST_KEY)
  assert.equal(init.headers['X-Extra'], 'yes')
  assert.match(init.headers['X-Quintara-Callback'], /^\d+$/)
  assert.match(init.headers['X-Quintara-Error'], /^\d+$/)
  assert.deepEqual(decodeBody(init.body), { url: 'https://x/' })
})

test('answers are read by content type and routed by the answer header', async () => {
  const cases = [
    { type: 'application/json', body: '{"a":1}', ok: true, expect: { a: 1 } },
    { type: 'text/plain', body: 'plain words', ok: true, expect: 'plain words' },
    { type: 'application/json', body: '"Command foo not found"', ok: false, expect: 'Command foo not found' }
  ]
  for (const c of cases) {
    const { bridge } = makeWindow({ fetch: fakeFetch(() => response(c)).fetch })
    const p = bridge.invoke('x')
    if (c.ok) assert.deepEqual(await p, c.expect)
    else await assert.rejects(p, (e) => e === c.expect)
  }
  const bytes = new Uint8Array([9, 8, 7])
  const { window, bridge } = makeWindow({
    fetch: fakeFetch(() => response({ type: 'application/octet-stream', body: bytes })).fetch
  })
  const buffer = await bridge.invoke('x')
  assert.ok(buffer instanceof ArrayBuffer || buffer instanceof window.ArrayBuffer)
  assert.deepEqual([...new Uint8Array(buffer)], [9, 8, 7])
})

test('serialization: hook key, Map, Uint8Array, ArrayBuffer and raw bytes', async () => {
  const f = fakeFetch(() => response())
  const { window, bridge } = makeWindow({ fetch: f.fetch })
  const channel = { id: 5, __QUINTARA_TO_BRIDGE__ () { return '__CHANNEL__:5' } }
  const cases = [
    { payload: { onEvent: channel }, body: { onEvent: '__CHANNEL__:5' } },
    { payload: { m: new window.Map([['a', 1], ['b', { c: 2 }]]) }, body: { m: { a: 1, b: { c: 2 } } } },
    { payload: { u: new window.Uint8Array([1, 2, 255]) }, body: { u: [1, 2, 255] } },
    { payload: { b: new window.Uint8Array([4, 5]).buffer }, body: { b: [4, 5] } },
    { payload: { url: new window.URL('https://a.test/p?q=1') }, body: { url: 'https://a.test/p?q=1' } },
    { payload: null, body: null }
  ]
  for (const c of cases) {
    f.requests.length = 0
    await bridge.invoke('x', c.payload)
    assert.equal(f.requests[0].init.headers['Content-Type'], 'application/json')
    assert.deepEqual(JSON.parse(f.requests[0].init.body), c.body)
  }
  const raw = [
    new window.Uint8Array([1, 2, 3]).buffer,
    new window.Uint8Array([0, 1, 2, 3, 0]).subarray(1, 4),
    new window.DataView(new window.Uint8Array([0, 1, 2, 3]).buffer, 1)
  ]
  const expected = [[1, 2, 3], [1, 2, 3], [1, 2, 3]]
  for (let i = 0; i < raw.length; i++) {
    f.requests.length = 0
    await bridge.invoke('x', raw[i])
    const { init } = f.requests[0]
    assert.equal(init.headers['Content-Type'], 'application/octet-stream')
    assert.deepEqual([...init.body], expected[i])
  }
})

test('the invoke key cannot be reached from the page', async () => {
  const f = fakeFetch(() => response())
  const handled = []
  const { window, bridge } = makeWindow({ fetch: f.fetch, handler: (m) => handled.push(m) })

  // Nothing reachable from the globals holds the key.
  const seen = new Set()
  function walk (value, path) {
    if (value === TEST_KEY) assert.fail('key reachable at ' + path)
    if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return
    if (seen.has(value)) return
    seen.add(value)
    for (const name of Reflect.ownKeys(value)) {
      let child
      try { child = value[name] } catch { continue }
      walk(child, path + '.' + String(name))
    }
    if (value instanceof window.Map) for (const [k, v] of value) walk(v, path + '[' + k + ']')
  }
  walk(bridge, '__QUINTARA_BRIDGE__')
  walk(window.__QUINTARA_EVENTS__, '__QUINTARA_EVENTS__')
  assert.ok(!bridge.postMessage.toString().includes(TEST_KEY))

  // Page code that replaces fetch or the handler, or hooks setters on
  // Object.prototype, after the bootstrap does not see it.
  const stolen = []
  window.fetch = (url, init) => { stolen.push(JSON.stringify(init)); return response() }
  window.webkit.messageHandlers.quintaraBridge.postMessage = (m) => stolen.push(JSON.stringify(m))
  window.eval(`Object.defineProperty(Object.prototype, 'X-Quintara-Invoke-Key', {
    set (v) { window.__stolen = v }, configurable: true })
    Object.defineProperty(Object.prototype, 'invokeKey', {
    set (v) { window.__stolen = v }, configurable: true })`)
  await bridge.invoke('x', { a: 1 })
  assert.equal(f.requests.length, 1, 'the captured fetch was used')
  assert.deepEqual(stolen, [])
  assert.equal(window.__stolen, undefined)
})

test('when the first transport fails, one warning and the handler carries the rest', async () => {
  let fetchCalls = 0
  const failing = () => { fetchCalls++; return Promise.reject(new TypeError('blocked by CSP')) }
  const handled = []
  const { bridge, warnings } = makeWindow({ fetch: failing, handler: (m) => handled.push(m) })
  const first = bridge.invoke('plugin:a|b', { n: 1 }, { headers: { 'X-Extra': '1' } })
  await tick(10)
  assert.equal(fetchCalls, 1)
  assert.equal(handled.length, 1)
  assert.equal(warnings.length, 1)
  assert.match(warnings[0], /quintaraBridge/)
  const m = handled[0]
  assert.equal(m.cmd, 'plugin:a|b')
  assert.equal(m.invokeKey, TEST_KEY)
  assert.deepEqual(JSON.parse(m.json), { n: 1 })
  assert.equal(m.headers['X-Extra'], '1')
  assert.equal(m.headers['X-Quintara-Invoke-Key'], undefined)
  bridge.runCallback(m.callback, 'done')
  assert.equal(await first, 'done')

  bridge.invoke('plugin:a|c', new Uint8Array([1, 2]))
  await tick(10)
  assert.equal(fetchCalls, 1, 'no second try of the failed transport')
  assert.equal(handled.length, 2)
  assert.deepEqual([...handled[1].bytes], [1, 2])
  assert.equal(warnings.length, 1)
})
