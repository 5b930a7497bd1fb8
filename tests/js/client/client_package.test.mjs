import { test } from 'node:test'
import assert from 'node:assert/strict'
import { makeWindow, fakeFetch, response, tick } from '../bridge/bootstrap_env.mjs'
import {
  invoke, listen, once, emit, Channel, QuintaraError, kindOf,
  app, notification, opener, path, process, updater, window as shellWindow
} from '../../../client/quintara.js'

const COMMAND_URL = 'qbridge://localhost/'

// A shell page whose native side answers each command with `answers[command]`
// ({ ok, type, body }), `null` otherwise; requests are recorded.
function shellPage (answers = {}) {
  const f = fakeFetch((url) => {
    const command = decodeURIComponent(url.slice(COMMAND_URL.length))
    return response(answers[command] ?? { body: 'null' })
  })
  const env = makeWindow({ fetch: f.fetch })
  globalThis.window = env.window
  const calls = () => f.requests.map((r) => [decodeURIComponent(r.url.slice(COMMAND_URL.length)),
    r.init.body === undefined ? undefined : JSON.parse(r.init.body)])
  return { ...env, requests: f.requests, calls }
}

function plainTab () {
  globalThis.window = makeWindow({ scripts: [] }).window
}

test('outside the shell every call rejects the same way and a channel is inert', async () => {
  plainTab()
  const calls = {
    invoke: () => invoke('plugin:app|version'),
    getVersion: () => app.getVersion(),
    join: () => path.join('a', 'b'),
    title: () => shellWindow.title(),
    sendNotification: () => notification.sendNotification('x'),
    openUrl: () => opener.openUrl('https://example.com/'),
    relaunch: () => process.relaunch(),
    check: () => updater.check(),
    listen: () => listen('tick', () => {}),
    once: () => once('tick', () => {}),
    emit: () => emit('tick', 1)
  }
  for (const [name, call] of Object.entries(calls)) {
    await assert.rejects(call(), (error) => {
      assert.ok(error instanceof QuintaraError, name)
      assert.equal(error.kind, 'refused', name)
      assert.equal(error.message, 'the Quintara OS bridge is not available in this page', name)
      return true
    }, name)
  }
  const channel = new Channel(() => assert.fail('no message outside the shell'))
  assert.equal(channel.id, null)
  assert.equal(channel.ended, false)
  assert.equal(JSON.stringify({ c: channel }), '{"c":"__CHANNEL__:null"}')
})

test('the kind of a failure comes from the shell\'s text, which stays as it is', async () => {
  const cases = [
    ['Command plugin:opener|open_path not allowed by ACL', 'refused'],
    ['Not allowed to open url javascript:alert(1)', 'refused'],
    ['Not allowed to open url https://x/ with firefox', 'refused'],
    ['plugin tray not found', 'notFound'],
    ['Command batch not found', 'notFound'],
    ['Command foo not found', 'notFound'],
    ['The resource id 7 is invalid.', 'notFound'],
    ['data not found', 'notFound'],
    ['window not found', 'notFound'],
    ['unknown path', 'notFound'],
    ['invalid args `url` for command `open_url`: command open_url missing required key url', 'badArguments'],
    ['invalid channel value `x`, expected a string in the `__CHANNEL__:ID` format', 'badArguments'],
    ['missing channel id header', 'badArguments'],
    ['invalid HTTP header name', 'badArguments'],
    ['failed to parse header value', 'badArguments'],
    ['The signature verification failed', 'failed'],
    ['Could not fetch a valid release JSON from the remote', 'failed'],
    ['Command batch not found, really', 'failed'],
    ['', 'failed']
  ]
  for (const [text, kind] of cases) assert.equal(kindOf(text), kind, text)

  const { calls } = shellPage({
    'plugin:opener|open_path': { ok: false, body: '"Command plugin:opener|open_path not allowed by ACL"' },
    'plugin:updater|check': { ok: false, body: '{"odd":true}' }
  })
  await assert.rejects(invoke('plugin:opener|open_path', { path: '/' }), (error) => {
    assert.ok(error instanceof QuintaraError && error instanceof Error)
    assert.equal(error.message, 'Command plugin:opener|open_path not allowed by ACL')
    assert.equal(error.kind, 'refused')
    assert.equal(error.command, 'plugin:opener|open_path')
    return true
  })
  await assert.rejects(updater.check(), { name: 'QuintaraError', kind: 'failed', message: '{"odd":true}' })
  assert.equal(calls().length, 2)
})

test('each capability sends its command with the shell\'s argument names', async () => {
  const { calls } = shellPage()
  const cases = [
    [() => app.getVersion(), 'plugin:app|version', {}],
    [() => app.getBundleType(), 'plugin:app|bundle_type', {}],
    [() => path.resolveDirectory(path.BaseDirectory.Download, 'x.pdf'), 'plugin:path|resolve_directory',
      { directory: 7, path: 'x.pdf' }],
    [() => path.join('a', 'b'), 'plugin:path|join', { paths: ['a', 'b'] }],
    [() => path.basename('/a/b.txt', '.txt'), 'plugin:path|basename', { path: '/a/b.txt', ext: '.txt' }],
    [() => shellWindow.title(), 'plugin:window|title', {}],
    [() => shellWindow.innerSize('main'), 'plugin:window|inner_size', { label: 'main' }],
    [() => shellWindow.monitorFromPoint(3, 4), 'plugin:window|monitor_from_point', { x: 3, y: 4 }],
    [() => notification.sendNotification('Hola'), 'plugin:notification|notify', { options: { title: 'Hola' } }],
    [() => notification.sendNotification({ title: 'T', body: 'B' }), 'plugin:notification|notify',
      { options: { title: 'T', body: 'B' } }],
    [() => notification.isPermissionGranted(), 'plugin:notification|is_permission_granted', {}],
    [() => opener.openUrl(new URL('https://example.com/a b')), 'plugin:opener|open_url',
      { url: 'https://example.com/a%20b' }],
    [() => opener.openUrl('mailto:a@b.c', 'thunderbird'), 'plugin:opener|open_url',
      { url: 'mailto:a@b.c', with: 'thunderbird' }],
    [() => opener.revealItemInDir('/tmp/x'), 'plugin:opener|reveal_item_in_dir', { paths: ['/tmp/x'] }],
    [() => process.exit(3), 'plugin:process|exit', { code: 3 }],
    [() => process.exit(), 'plugin:process|exit', { code: 0 }],
    [() => process.relaunch(), 'plugin:process|restart', {}]
  ]
  for (const [call, command, args] of cases) {
    const before = calls().length
    await call()
    assert.deepEqual(calls().slice(before), [[command, args]], command)
  }
})

test('an update is checked, downloaded, installed and closed through its resource ids', async () => {
  const description = { rid: 4, currentVersion: '0.5.0', version: '0.5.1', date: null, body: 'Mejoras', rawJson: {} }
  const { calls } = shellPage({
    'plugin:updater|check': { body: JSON.stringify(description) },
    'plugin:updater|download': { body: '9' }
  })
  const update = await updater.check({ headers: { 'X-Channel': 'beta' }, timeout: 1500, allowDowngrades: true })
  assert.ok(update instanceof updater.Update)
  assert.deepEqual([update.rid, update.version, update.body], [4, '0.5.1', 'Mejoras'])

  await assert.rejects(update.install(), { kind: 'badArguments' })
  const events = []
  await update.download((e) => events.push(e), { headers: new Map([['X-Channel', 'stable']]) })
  await update.install()
  await update.downloadAndInstall()
  await update.download()
  await update.close()

  const sent = calls()
  assert.deepEqual(sent[0], ['plugin:updater|check',
    { headers: [['X-Channel', 'beta']], timeout: 1500, allowDowngrades: true }])
  assert.equal(sent[1][0], 'plugin:updater|download')
  assert.equal(sent[1][1].rid, 4)
  assert.match(sent[1][1].onEvent, /^__CHANNEL__:\d+$/)
  assert.deepEqual(sent[1][1].headers, [['X-Channel', 'stable']])
  assert.deepEqual(sent[2], ['plugin:updater|install', { updateRid: 4, bytesRid: 9 }])
  assert.equal(sent[3][0], 'plugin:updater|download_and_install')
  assert.equal(sent[4][0], 'plugin:updater|download')
  // The package downloaded last and not installed goes too.
  assert.deepEqual(sent.slice(5), [['plugin:resources|close', { rid: 9 }], ['plugin:resources|close', { rid: 4 }]])

  const none = shellPage({ 'plugin:updater|check': { body: 'null' } })
  assert.equal(await updater.check(), null)
  assert.deepEqual(none.calls(), [['plugin:updater|check', {}]])
})

test('a channel whose stored message cannot be fetched ends with an error', async () => {
  const { bridge, calls } = shellPage({
    'plugin:__channel__|fetch': { ok: false, type: 'application/json', body: '"data not found"' }
  })
  const got = []
  const failures = []
  const channel = new Channel((m) => got.push(m))
  channel.onerror = (error) => failures.push(error)
  bridge.runCallback(channel.id, { message: 'a', index: 0 })
  // What the shell evaluates for a large message, then the end it sends.
  bridge._channelFetch(channel.id, 1, 42, true)
  bridge.runCallback(channel.id, { message: 'c', index: 2 })
  bridge.runCallback(channel.id, { end: true, index: 3 })
  for (let i = 0; i < 50 && !channel.ended; i++) await tick(1)
  assert.equal(channel.ended, true)
  assert.deepEqual(got, ['a'])
  assert.equal(failures.length, 1)
  assert.equal(channel.error, failures[0])
  assert.equal(channel.error.message, 'data not found')
  assert.equal(channel.error.kind, 'notFound')
  assert.equal(bridge.callbacks.has(channel.id), false)
  const fetches = calls().filter(([command]) => command === 'plugin:__channel__|fetch')
  assert.equal(fetches.length, 1)
})

test('a stored message that can be fetched arrives in its place', async () => {
  const big = { event: 'Progress', data: { chunkLength: 8192 } }
  const { bridge, requests } = shellPage({
    'plugin:__channel__|fetch': { type: 'application/octet-stream', body: JSON.stringify(big) }
  })
  const got = []
  const channel = new Channel((m) => got.push(m))
  bridge._channelFetch(channel.id, 0, 5, true)
  bridge.runCallback(channel.id, { message: 'after', index: 1 })
  for (let i = 0; i < 50 && got.length < 2; i++) await tick(1)
  assert.deepEqual(got, [big, 'after'])
  assert.equal(requests[0].init.headers['X-Quintara-Channel-Id'], '5')
  assert.equal(channel.error, null)

  // A callback the client does not own keeps the bridge's own fetch.
  const raw = []
  const id = bridge.transformCallback((data) => raw.push(data))
  bridge._channelFetch(id, 0, 6, true)
  for (let i = 0; i < 50 && raw.length < 1; i++) await tick(1)
  // Parsed by the page's own JSON, so compared as text.
  assert.equal(JSON.stringify(raw), JSON.stringify([{ message: big, index: 0 }]))
})

test('listen gives its page callback back when the shell refuses it', async () => {
  const { bridge } = shellPage({
    'plugin:event|listen': { ok: false, body: '"Command plugin:event|listen not allowed by ACL"' }
  })
  const before = bridge.callbacks.size
  await assert.rejects(listen('tick', () => {}), { kind: 'refused' })
  assert.equal(bridge.callbacks.size, before)
})
