import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { openPage, readSource } from './page_harness.mjs';

const fresco = readSource('src/scripts/fresco.js');

function installed() {
  const page = openPage({ body: '<input id="campo">' });
  let visibility = 'visible';
  Object.defineProperty(page.document, 'visibilityState', { get: () => visibility, configurable: true });
  page.run(fresco);
  page.setVisibility = (state) => {
    visibility = state;
    page.document.dispatchEvent(new page.window.Event('visibilitychange'));
  };
  page.press = (init) => {
    const event = new page.window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    page.document.getElementById('campo').dispatchEvent(event);
    return event;
  };
  return page;
}

describe('fresco: return after an absence', () => {
  // Each step is [state, milliseconds spent in it before the next step].
  const cases = [
    { name: 'hidden 3 min then visible', steps: [['hidden', 180000], ['visible', 0]], reloads: 1 },
    { name: 'hidden exactly 120000 ms', steps: [['hidden', 120000], ['visible', 0]], reloads: 0 },
    { name: 'hidden 120001 ms', steps: [['hidden', 120001], ['visible', 0]], reloads: 1 },
    {
      name: 'absences of 90 s and 30 s do not add up',
      steps: [['hidden', 90000], ['visible', 5000], ['hidden', 30000], ['visible', 0]],
      reloads: 0
    },
    {
      name: 'a long absence after a short one is measured from its own start',
      steps: [['hidden', 60000], ['visible', 1000], ['hidden', 130000], ['visible', 0]],
      reloads: 1
    },
    { name: 'visible without having been hidden', steps: [['visible', 0]], reloads: 0 },
    {
      name: 'a second return after the reload needs a new absence',
      steps: [['hidden', 180000], ['visible', 1000], ['visible', 0]],
      reloads: 1
    }
  ];
  for (const { name, steps, reloads } of cases) {
    it(name, async () => {
      const page = installed();
      await page.clock.advance(10000);
      for (const [state, ms] of steps) {
        page.setVisibility(state);
        await page.clock.advance(ms);
      }
      assert.equal(page.navigations, reloads);
    });
  }
});

describe('fresco: network back', () => {
  it('reloads at every online event, without merging', () => {
    const page = installed();
    for (let i = 1; i <= 3; i++) {
      page.window.dispatchEvent(new page.window.Event('online'));
      assert.equal(page.navigations, i);
    }
  });

  it('does nothing on offline', () => {
    const page = installed();
    page.window.dispatchEvent(new page.window.Event('offline'));
    assert.equal(page.navigations, 0);
  });
});

describe('fresco: reload keys', () => {
  const cases = [
    { name: 'Command-R', init: { key: 'r', metaKey: true }, reload: true },
    { name: 'Control-R', init: { key: 'r', ctrlKey: true }, reload: true },
    { name: 'Command-Shift-R', init: { key: 'R', metaKey: true, shiftKey: true }, reload: true },
    { name: 'Control-Shift-R', init: { key: 'R', ctrlKey: true, shiftKey: true }, reload: true },
    { name: 'F5', init: { key: 'F5' }, reload: true },
    { name: 'Shift-F5', init: { key: 'F5', shiftKey: true }, reload: true },
    { name: 'Control-Alt-F5', init: { key: 'F5', ctrlKey: true, altKey: true }, reload: true },
    { name: 'Option-R', init: { key: 'r', altKey: true }, reload: false },
    { name: 'Option-R as typed on a Mac', init: { key: '®', altKey: true }, reload: false },
    { name: 'plain r', init: { key: 'r' }, reload: false },
    { name: 'Shift-R typed', init: { key: 'R', shiftKey: true }, reload: false },
    { name: 'Control-T', init: { key: 't', ctrlKey: true }, reload: false },
    { name: 'F6', init: { key: 'F6' }, reload: false }
  ];
  for (const { name, init, reload } of cases) {
    it(`${name} ${reload ? 'reloads' : 'is left to the page'}`, () => {
      const page = installed();
      const event = page.press(init);
      assert.equal(page.navigations, reload ? 1 : 0);
      assert.equal(event.defaultPrevented, reload);
    });
  }

  it('a key whose propagation the page stops never reaches the script', () => {
    const page = installed();
    page.document.getElementById('campo').addEventListener('keydown', (e) => e.stopPropagation());
    page.press({ key: 'F5' });
    assert.equal(page.navigations, 0);
  });
});

describe('fresco: installed once per document', () => {
  it('a second evaluation installs nothing more', () => {
    const page = installed();
    page.run(fresco);
    page.run(fresco);
    page.press({ key: 'r', ctrlKey: true });
    page.window.dispatchEvent(new page.window.Event('online'));
    assert.equal(page.navigations, 2);
    assert.equal(page.window.__qelFresco, true);
  });

  it('a page that set the guard flag itself keeps the script out', () => {
    const page = openPage();
    page.window.__qelFresco = 1;
    page.run(fresco);
    page.window.dispatchEvent(new page.window.Event('online'));
    assert.equal(page.navigations, 0);
  });

  it('a reload that throws is swallowed', () => {
    const page = openPage();
    let attempts = 0;
    page.window.failingLocation = { reload() { attempts++; throw new Error('no reload'); } };
    // Shadows the page's location for the script only.
    page.run(`(function (location) {\n${fresco}\n})(window.failingLocation);`);
    assert.doesNotThrow(() => page.window.dispatchEvent(new page.window.Event('online')));
    assert.equal(attempts, 1);
    assert.deepEqual(page.errors, []);
  });
});
