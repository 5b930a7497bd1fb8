import { test } from 'node:test'
import assert from 'node:assert/strict'
import { makeWindow, fakeFetch, response, tick } from './bootstrap_env.mjs'

function withRecordingIpc () {
  const env = makeWindow({ fetch: fakeFetch(() => response()).fetch })
  const sent = []
  Object.defineProperty(env.bridge, 'ipc', { value: (m) => sent.push(m), configurable: true })
  return { ...env, sent }
}

test('globals: marker has no setter, bridge members, metadata and path data', () => {
  const { window, bridge } = makeWindow({ fetch: fakeFetch(() => response()).fetch })
  assert.equal(window.__QUINTARA_SHELL__, true)
  const marker = Object.getOwnPropertyDescriptor(window, '__QUINTARA_SHELL__')
  assert.equal(marker.set, undefined)
  assert.throws(() => { window.__QUINTARA_SHELL__ = false })
  window.eval('window.__QUINTARA_SHELL__ = false')
  assert.equal(window.__QUINTARA_SHELL__, true)
  for (const member of ['invoke', 'transformCallback', 'unregisterCallback', 'runCallback',
    'convertFileSrc', 'ipc', 'postMessage']) {
    assert.equal(typeof bridge[member], 'function', member)
  }
  assert.equal(bridge.pattern.pattern, 'brownfield')
  assert.ok(Object.isFrozen(bridge.pattern))
  assert.deepEqual(JSON.parse(JSON.stringify(bridge.metadata)),
    { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } })
  assert.deepEqual({ ...bridge.plugins.path }, { sep: '/', delimiter: ':' })
  assert.equal(typeof window.__QUINTARA_EVENTS__.unregisterListener, 'function')
  assert.throws(() => { 'use strict'; bridge.callbacks = new Map() })
  assert.ok(bridge.callbacks instanceof window.Map)
})

test('convertFileSrc defaults to the asset protocol and encodes the path', () => {
  const { bridge } = makeWindow({ fetch: fakeFetch(() => response()).fetch })
  assert.equal(bridge.convertFileSrc('/a b/c#d'), 'asset://localhost/%2Fa%20b%2Fc%23d')
  assert.equal(bridge.convertFileSrc('x', 'media'), 'media://localhost/x')
})

test('invoke builds the call message; no arguments means an empty object', () => {
  const { bridge, sent } = withRecordingIpc()
  bridge.invoke('plugin:app|version')
  bridge.invoke('plugin:x|y', { a: 1 }, { headers: { 'X-A': '1' } })
  assert.equal(sent.length, 2)
  assert.equal(sent[0].cmd, 'plugin:app|version')
  assert.deepEqual({ ...sent[0].payload }, {})
  assert.deepEqual(sent[1].options, { headers: { 'X-A': '1' } })
  assert.equal(typeof sent[0].callback, 'number')
  assert.notEqual(sent[0].callback, sent[0].error)
})

test('success and failure callbacks are one-shot and remove each other', async () => {
  const { bridge, sent, warnings } = withRecordingIpc()
  const before = bridge.callbacks.size
  const ok = bridge.invoke('a')
  const bad = bridge.invoke('b')
  assert.equal(bridge.callbacks.size, before + 4)
  bridge.runCallback(sent[0].callback, 42)
  bridge.runCallback(sent[1].error, 'nope')
  assert.equal(await ok, 42)
  await assert.rejects(bad, (e) => e === 'nope')
  assert.equal(bridge.callbacks.size, before)
  bridge.runCallback(sent[0].callback, 43)
  bridge.runCallback(sent[0].error, 'late')
  assert.equal(warnings.length, 2)
})

test('runCallback for an unknown id warns, naming the id and the reload case', () => {
  const { bridge, warnings } = withRecordingIpc()
  bridge.runCallback(123456, {})
  assert.equal(warnings.length, 1)
  assert.match(warnings[0], /123456/)
  assert.match(warnings[0], /reloaded/)
  assert.match(warnings[0], /asynchronous/)
})

test('transformCallback keeps a repeating callback until unregistered', () => {
  const { bridge } = withRecordingIpc()
  const seen = []
  const id = bridge.transformCallback((d) => seen.push(d))
  bridge.runCallback(id, 1)
  bridge.runCallback(id, 2)
  bridge.unregisterCallback(id)
  bridge.runCallback(id, 3)
  assert.deepEqual(seen, [1, 2])
  const once = bridge.transformCallback((d) => seen.push(d), true)
  bridge.runCallback(once, 4)
  assert.equal(bridge.callbacks.has(once), false)
})

test('calls made before ipc exists wait and go out once it exists, in order', async () => {
  const { bridge } = withRecordingIpc()
  delete bridge.ipc
  bridge.invoke('first')
  bridge.invoke('second')
  const sent = []
  await tick(120)
  assert.equal(sent.length, 0)
  Object.defineProperty(bridge, 'ipc', { value: (m) => sent.push(m.cmd), configurable: true })
  bridge.invoke('third')
  assert.deepEqual(sent, [], 'a call behind waiting ones waits too')
  await tick(80)
  assert.deepEqual(sent, ['first', 'second', 'third'])
  bridge.invoke('fourth')
  assert.deepEqual(sent, ['first', 'second', 'third', 'fourth'])
})

test('event dispatch gives each listener its own id; unregisterListener forgets one', () => {
  const { window, bridge } = withRecordingIpc()
  const got = []
  const h1 = bridge.transformCallback((e) => got.push(['h1', e]))
  const h2 = bridge.transformCallback((e) => got.push(['h2', e]))
  bridge._registerListener('tick', 5, { kind: 'Any' }, h1)
  bridge._registerListener('tick', 6, { kind: 'Any' }, h2)
  bridge._dispatchEvent({ event: 'tick', payload: { n: 1 } }, [5, 6, 7])
  assert.deepEqual(got.map(([h, e]) => [h, e.id, e.event, e.payload.n]),
    [['h1', 5, 'tick', 1], ['h2', 6, 'tick', 1]])
  window.__QUINTARA_EVENTS__.unregisterListener('tick', 5)
  window.__QUINTARA_EVENTS__.unregisterListener('nothing', 1)
  assert.equal(bridge.callbacks.has(h1), false)
  got.length = 0
  bridge._dispatchEvent({ event: 'tick', payload: null }, [5, 6])
  assert.deepEqual(got.map(([h, e]) => [h, e.id]), [['h2', 6]])
})

test('channel helpers deliver bytes as ArrayBuffer and fetch large messages', async () => {
  const fetched = fakeFetch((url, init) => response({ body: '{"big":true}' }))
  const { window, bridge } = makeWindow({ fetch: fetched.fetch })
  window.TextDecoder = TextDecoder
  const got = []
  const id = bridge.transformCallback((m) => got.push(m))
  bridge._channelBytes(id, 0, [1, 2, 3])
  assert.ok(got[0].message instanceof window.ArrayBuffer)
  assert.deepEqual([...new Uint8Array(got[0].message)], [1, 2, 3])
  assert.equal(got[0].index, 0)

  fetched.requests.length = 0
  bridge._channelFetch(id, 1, 77, false)
  await tick(10)
  assert.equal(fetched.requests.length, 1)
  assert.equal(fetched.requests[0].url, 'qbridge://localhost/plugin%3A__channel__%7Cfetch')
  assert.equal(fetched.requests[0].init.headers['X-Quintara-Channel-Id'], '77')
  assert.equal(fetched.requests[0].init.body, 'null')
  assert.equal(got[1].index, 1)
})
