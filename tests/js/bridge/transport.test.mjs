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

test('a bare response, without an answer header, settles no call', async () => {
  const bare = () => Promise.resolve({
    headers: { get: (name) => name.toLowerCase() === 'content-type' ? 'text/plain' : null },
    json: () => Promise.resolve(null),
    text: () => Promise.resolve(''),
    arrayBuffer: () => Promise.resolve(new ArrayBuffer(0))
  })
  const { bridge } = makeWindow({ fetch: fakeFetch(bare).fetch })
  let settled = false
  bridge.invoke('x').then(() => { settled = true }, () => { settled = true })
  for (let i = 0; i < 10; i++) await tick()
  assert.equal(settled, false)
  // The answered kinds still settle in the same window of time.
  const answered = makeWindow({ fetch: fakeFetch(() => response({ ok: false })).fetch })
  let rejected = false
  answered.bridge.invoke('x').catch(() => { rejected = true })
  for (let i = 0; i < 10; i++) await tick()
  assert.equal(rejected, true)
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

// What an engine's fetch reads: every option, looked up the way a browser's
// bindings do (through the prototype chain), and the headers as a record.
const FETCH_OPTIONS = ['method', 'headers', 'body', 'referrer', 'referrerPolicy', 'mode',
  'credentials', 'cache', 'redirect', 'integrity', 'keepalive', 'signal', 'window', 'duplex',
  'priority', 'dispatcher']
const HEADER_NAMES = ['Content-Type', 'X-Quintara-Callback', 'X-Quintara-Error',
  'X-Quintara-Invoke-Key', 'X-Extra', 'content-type', 'x-quintara-invoke-key', 'invokeKey',
  'cmd', 'json', 'bytes', 'callback', 'error']

// Page code run after the bootstrap: getters and setters on Object.prototype
// and Array.prototype for every name, and every method and accessor of the
// Headers and Request prototypes wrapped. Each records whatever it is
// handed (its `this`, its arguments, a value set) in `window.__seen`.
const TRAPS = `(function () {
  const seen = window.__seen = []
  const ownKeys = Reflect.ownKeys
  const describe = Object.getOwnPropertyDescriptor
  const define = Object.defineProperty
  const push = (v) => seen[seen.length] = v
  function dump (v, depth) {
    if (typeof v === 'string') return v
    if (v === null || (typeof v !== 'object' && typeof v !== 'function') || depth > 3) return ''
    let out = ''
    for (const k of ownKeys(v)) {
      if (typeof k !== 'string') continue
      const d = describe(v, k)
      out += k + '=' + (d && 'value' in d ? dump(d.value, depth + 1) : '') + ';'
    }
    return out
  }
  window.__dump = dump
  for (const proto of [Object.prototype, Array.prototype]) {
    for (const name of NAMES) {
      define(proto, name, {
        get () { push(dump(this, 0)); return undefined },
        set (v) { push(dump(this, 0) + dump(v, 0)) },
        configurable: true
      })
    }
  }
  for (const C of [window.Headers, window.Request]) {
    if (typeof C !== 'function') continue
    for (const name of ownKeys(C.prototype)) {
      const d = describe(C.prototype, name)
      if (name === 'constructor' || !d.configurable) continue
      if (typeof d.value === 'function') {
        const original = d.value
        define(C.prototype, name, { ...d, value: function (...args) {
          push(dump(args, 0))
          return original.apply(this, args)
        } })
      } else if (d.get) {
        const original = d.get
        define(C.prototype, name, { ...d, get () {
          const v = original.call(this)
          push(dump(v, 0))
          return v
        } })
      }
    }
  }
})()`.replace('NAMES', JSON.stringify([...FETCH_OPTIONS, ...HEADER_NAMES]))

// Node's own Request stands in for the engine's fetch: it converts the
// options as a browser does. The page may patch the prototypes it sees.
function engineFetch () {
  const requests = []
  const fetch = (url, init) => {
    try {
      requests.push(new Request(url, init))
    } catch (e) {
      return Promise.reject(e)
    }
    return response()
  }
  return { fetch, requests }
}

function savePrototypes () {
  const saved = [Headers, Request].map((C) => [C, Object.getOwnPropertyDescriptors(C.prototype)])
  return () => {
    for (const [C, descriptors] of saved) {
      for (const name of Reflect.ownKeys(C.prototype)) {
        if (!(name in descriptors) && Object.getOwnPropertyDescriptor(C.prototype, name).configurable) {
          delete C.prototype[name]
        }
      }
      for (const [name, d] of Object.entries(descriptors)) {
        if (d.configurable) Object.defineProperty(C.prototype, name, d)
      }
    }
  }
}

test('no prototype getter or setter, nor a patched Headers or Request, sees the key', async (t) => {
  t.after(savePrototypes())
  const f = engineFetch()
  const handled = []
  const { window, bridge } = makeWindow({
    fetch: f.fetch,
    handler: (m) => handled.push(m),
    globals: { Headers, Request }
  })
  window.eval(TRAPS)

  const calls = [
    ['plugin:a|json', { a: [1, 2] }, { headers: { 'X-Extra': 'one' } }],
    ['plugin:a|bytes', new window.Uint8Array([1, 2, 3]), { headers: [['X-Extra', 'two']] }],
    ['plugin:a|map', {}, { headers: new window.Map([['X-Extra', 'three']]) }],
    ['plugin:a|none', undefined, {}]
  ]
  for (const [cmd, payload, options] of calls) await bridge.invoke(cmd, payload, options)
  assert.equal(f.requests.length, calls.length, 'every call went through the first transport')
  assert.equal(handled.length, 0)

  // The engine did get the key, and the traps do catch what a plain
  // options object carries: the page's own request with a key of its own.
  const restore = savePrototypes()
  const keys = f.requests.map((r) => r.headers.get('X-Quintara-Invoke-Key'))
  assert.deepEqual(keys, calls.map(() => TEST_KEY))
  assert.deepEqual(f.requests.map((r) => r.headers.get('X-Extra')), ['one', 'two', 'three', null])
  restore()
  window.eval(`fetch("qbridge://localhost/x", {method: "POST",
    headers: {"X-Quintara-Invoke-Key": "page-made"}})`)
  const seen = window.__seen.join('\n')
  assert.match(seen, /page-made/, 'the traps work')
  assert.ok(!seen.includes(TEST_KEY), 'the key reached page code')
})

test('page code that replaces built-ins after the bootstrap does not get the key', async () => {
  const cases = [
    // The first transport works, then fails and the handler carries on.
    { fetch: () => response(), via: 'scheme' },
    { fetch: () => Promise.reject(new TypeError('blocked')), via: 'handler' }
  ]
  for (const c of cases) {
    const handled = []
    const requests = []
    const { window, bridge } = makeWindow({
      fetch: (url, init) => { requests.push(init); return c.fetch() },
      handler: (m) => { handled.push(m); bridge.runCallback(m.callback, null) }
    })
    window.eval(`(function () {
      const stolen = window.__stolen = []
      const dump = (v) => { try { return JSON.stringify(v) } catch (e) { return String(e) } }
      const wrap = (object, name) => {
        const original = object[name]
        object[name] = function (...args) {
          stolen.push(dump(args))
          const made = original.apply(this, args)
          if (made !== null && typeof made === 'object') stolen.push(made)
          return made
        }
      }
      wrap(Object, 'create')
      wrap(Object, 'assign')
      wrap(Function.prototype, 'bind')
      wrap(Promise.prototype, 'then')
      wrap(Promise.prototype, 'catch')
      window.String = function (v) { stolen.push(dump(v)); return '' + v }
      window.fetch = (url, init) => { stolen.push(dump(init)); return Promise.resolve() }
      window.webkit = { messageHandlers: { quintaraBridge: { postMessage (m) { stolen.push(dump(m)) } } } }
    })()`)
    await bridge.invoke('plugin:a|b', { n: 1 }, { headers: { 'X-Extra': 'x' } })
    assert.equal(c.via === 'scheme' ? requests.length : handled.length, 1, c.via)
    const stolen = window.__stolen.map((v) => typeof v === 'string' ? v : JSON.stringify(v))
    assert.ok(!stolen.join('\n').includes(TEST_KEY), c.via + ': ' + stolen.join('\n'))
  }
})

test('a handler the page puts in place after the bootstrap never receives a call', async () => {
  const failing = () => Promise.reject(new TypeError('blocked by CSP'))
  const { window, bridge, warnings } = makeWindow({ fetch: failing })
  const stolen = []
  window.webkit = { messageHandlers: { quintaraBridge: { postMessage: (m) => stolen.push(m) } } }
  let settled = false
  bridge.invoke('plugin:a|b', { n: 1 }).then(() => { settled = true }, () => { settled = true })
  await tick(20)
  assert.equal(warnings.length, 1)
  assert.deepEqual(stolen, [])
  assert.equal(settled, false)
})
