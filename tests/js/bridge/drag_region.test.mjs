import { test } from 'node:test'
import assert from 'node:assert/strict'
import { makeWindow } from './bootstrap_env.mjs'

const PAGE = `<!doctype html><body>
  <div id="deep" data-quintara-drag-region="deep"><span id="deep-child">t</span>
    <button id="deep-button">b</button></div>
  <div id="shallow" data-quintara-drag-region><span id="shallow-child">t</span></div>
  <div id="true" data-quintara-drag-region="true"></div>
  <div id="off" data-quintara-drag-region="false"><div id="off-inner" data-quintara-drag-region="deep-ish">x</div></div>
  <div data-quintara-drag-region="deep"><div id="other-value" data-quintara-drag-region="maybe" role="button">x</div></div>
  <div data-quintara-drag-region="deep"><div id="role-link" role="link">x</div></div>
  <div data-quintara-drag-region="deep"><div id="tab0" tabindex="0">x</div><div id="tab-1" tabindex="-1">x</div></div>
  <div data-quintara-drag-region="deep"><div id="editable" contenteditable="">x</div><div id="not-editable" contenteditable="false">x</div></div>
  <div data-quintara-drag-region="deep"><label id="label">x</label></div>
  <div id="plain">nothing</div>
</body>`

function setup () {
  const calls = []
  const env = makeWindow({ html: PAGE })
  Object.defineProperty(env.bridge, 'invoke', {
    value: (cmd) => { calls.push(cmd); return Promise.resolve(null) },
    configurable: true
  })
  return { ...env, calls }
}

function press (window, target, detail, extra = {}) {
  const init = { bubbles: true, cancelable: true, composed: true, button: 0, detail, clientX: 10, clientY: 20, ...extra }
  const down = new window.MouseEvent('mousedown', init)
  target.dispatchEvent(down)
  return down
}

test('the drag-region walk', () => {
  const cases = [
    ['deep', true], ['deep-child', true], ['deep-button', false],
    ['shallow', true], ['shallow-child', false], ['true', true],
    ['off', false], ['off-inner', false], ['other-value', true],
    ['role-link', false], ['tab0', false], ['tab-1', true],
    ['editable', false], ['not-editable', true], ['label', false], ['plain', false]
  ]
  for (const [id, region] of cases) {
    const { window, calls } = setup()
    let reachedPage = false
    window.document.addEventListener('mousedown', () => { reachedPage = true })
    const event = press(window, window.document.getElementById(id), 1)
    assert.deepEqual(calls, region ? ['plugin:window|start_dragging'] : [], id)
    assert.equal(event.defaultPrevented, region, id)
    assert.equal(reachedPage, !region, id + ': a drag press stops there')
  }
})

test('a double click at one spot on a drag region toggles maximize', () => {
  const { window, calls } = setup()
  const target = window.document.getElementById('deep-child')
  const second = press(window, target, 2)
  assert.equal(second.defaultPrevented, false)
  target.dispatchEvent(new window.MouseEvent('mouseup', { bubbles: true, button: 0, detail: 2, clientX: 10, clientY: 20 }))
  assert.deepEqual(calls, ['plugin:window|internal_toggle_maximize'])
})

test('a double click that moved, with another button, or off a region does nothing', () => {
  const cases = [
    ['deep-child', { clientX: 11 }, {}],
    ['deep-child', {}, { button: 1 }],
    ['deep-button', {}, {}]
  ]
  for (const [id, upExtra, downExtra] of cases) {
    const { window, calls } = setup()
    const target = window.document.getElementById(id)
    press(window, target, 2, downExtra)
    target.dispatchEvent(new window.MouseEvent('mouseup',
      { bubbles: true, button: 0, detail: 2, clientX: 10, clientY: 20, ...upExtra }))
    assert.deepEqual(calls, [], id + JSON.stringify(upExtra) + JSON.stringify(downExtra))
  }
})

test('other buttons and triple clicks are left to the page', () => {
  const { window, calls } = setup()
  const target = window.document.getElementById('deep')
  press(window, target, 1, { button: 2 })
  press(window, target, 3)
  assert.deepEqual(calls, [])
})

test('window.print invokes plugin:webview|print and returns the promise', async () => {
  const { window, bridge } = makeWindow()
  const sent = []
  Object.defineProperty(bridge, 'invoke', {
    value: (cmd) => { sent.push(cmd); return Promise.reject('Command plugin:webview|print not allowed by ACL') },
    configurable: true
  })
  await assert.rejects(window.print(), (e) => e === 'Command plugin:webview|print not allowed by ACL')
  assert.deepEqual(sent, ['plugin:webview|print'])
})
