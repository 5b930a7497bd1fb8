import { test } from 'node:test'
import assert from 'node:assert/strict'
import { makeWindow, fakeFetch, response } from './bootstrap_env.mjs'
import { invoke, Channel, listen, emitTo, isShell } from '../../../client/quintara.js'

function shellPage () {
  const f = fakeFetch((url, init) => response({ body: '17' }))
  const env = makeWindow({ fetch: f.fetch })
  globalThis.window = env.window
  return { ...env, requests: f.requests }
}

test('outside the shell: isShell is false and invoke rejects', async () => {
  globalThis.window = makeWindow({ scripts: [] }).window
  assert.equal(isShell(), false)
  await assert.rejects(invoke('plugin:app|version'))
})

test('a channel serializes through the hook key and orders messages by index', async () => {
  const { bridge, requests } = shellPage()
  assert.equal(isShell(), true)
  const got = []
  const channel = new Channel((m) => got.push(m))
  await invoke('plugin:updater|download', { rid: 1, onEvent: channel })
  assert.deepEqual(JSON.parse(requests[0].init.body), { rid: 1, onEvent: '__CHANNEL__:' + channel.id })
  bridge.runCallback(channel.id, { message: 'b', index: 1 })
  assert.deepEqual(got, [])
  bridge.runCallback(channel.id, { message: 'a', index: 0 })
  bridge.runCallback(channel.id, { end: true, index: 3 })
  assert.deepEqual(got, ['a', 'b'])
  assert.equal(channel.ended, false)
  bridge.runCallback(channel.id, { message: 'c', index: 2 })
  assert.deepEqual(got, ['a', 'b', 'c'])
  assert.equal(channel.ended, true)
  assert.equal(bridge.callbacks.has(channel.id), false)
})

test('listen registers a handler and its stop function unregisters both sides', async () => {
  const { window, bridge, requests } = shellPage()
  const events = []
  const stop = await listen('tick', (e) => events.push(e))
  const args = JSON.parse(requests[0].init.body)
  assert.equal(requests[0].url, 'qbridge://localhost/plugin%3Aevent%7Clisten')
  assert.deepEqual(args.target, { kind: 'Any' })
  // What the shell's registration script and an emission would do:
  bridge._registerListener('tick', 17, args.target, args.handler)
  bridge._dispatchEvent({ event: 'tick', payload: 3 }, [17])
  assert.deepEqual(events.map((e) => [e.event, e.payload, e.id]), [['tick', 3, 17]])
  await stop()
  assert.equal(requests[1].url, 'qbridge://localhost/plugin%3Aevent%7Cunlisten')
  assert.deepEqual(JSON.parse(requests[1].init.body), { event: 'tick', eventId: 17 })
  assert.equal(bridge.callbacks.has(args.handler), false)
  assert.equal(window.__QUINTARA_BRIDGE__._listeners.tick[17], undefined)
})

test('emitTo with a label means every target of that label', async () => {
  const { requests } = shellPage()
  await emitTo('main', 'e', { a: 1 })
  assert.deepEqual(JSON.parse(requests[0].init.body),
    { target: { kind: 'AnyLabel', label: 'main' }, event: 'e', payload: { a: 1 } })
})
