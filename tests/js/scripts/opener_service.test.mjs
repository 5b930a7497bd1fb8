import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fakeBridge, ligasText, openPage, readSource } from './page_harness.mjs';

const opener = readSource('src/bridge/bootstrap/opener_service.js');

function installed({ bridge = fakeBridge(), withLigas = false } = {}) {
  const page = openPage({ bridge });
  page.run(opener);
  if (withLigas) page.run(ligasText('0.5.0'));
  page.opened = () => (bridge?.calls ?? []).filter((c) => c.cmd === 'plugin:opener|open_url').map((c) => c.args.url);
  return page;
}

// Clicks inside a link written with `attributes`; returns whether the
// default action ended up prevented.
function click(page, attributes, init = {}, { prevent = false, shadow = false } = {}) {
  const link = page.document.createElement('a');
  for (const [name, value] of Object.entries(attributes)) link.setAttribute(name, value);
  const inner = page.document.createElement('b');
  link.append(inner);
  if (shadow) {
    const host = page.document.createElement('div');
    host.attachShadow({ mode: 'open' }).append(link);
    page.document.body.append(host);
  } else {
    page.document.body.append(link);
  }
  if (prevent) inner.addEventListener('click', (e) => e.preventDefault());
  const event = new page.window.MouseEvent('click', { bubbles: true, cancelable: true, composed: true, button: 0, ...init });
  inner.dispatchEvent(event);
  return event.defaultPrevented;
}

describe('opener click script', () => {
  const cases = [
    { name: 'plain click, same window', attrs: { href: 'https://otro.test/' }, out: null },
    { name: 'plain click, _blank', attrs: { href: 'https://otro.test/', target: '_blank' }, out: 'https://otro.test/' },
    { name: 'Ctrl-click, same window', attrs: { href: 'http://otro.test/a' }, init: { ctrlKey: true }, out: 'http://otro.test/a' },
    { name: 'Shift-click, same window', attrs: { href: '/propio' }, init: { shiftKey: true }, out: 'https://panel.test/propio' },
    { name: 'Meta held', attrs: { href: 'https://otro.test/', target: '_blank' }, init: { metaKey: true }, out: null },
    { name: 'Alt held', attrs: { href: 'https://otro.test/', target: '_blank' }, init: { altKey: true }, out: null },
    { name: 'middle button', attrs: { href: 'https://otro.test/', target: '_blank' }, init: { button: 1 }, out: null },
    { name: 'right button with Ctrl', attrs: { href: 'https://otro.test/' }, init: { button: 2, ctrlKey: true }, out: null },
    { name: 'mailto:, _blank', attrs: { href: 'mailto:a@b.test', target: '_blank' }, out: 'mailto:a@b.test' },
    { name: 'tel:, Ctrl', attrs: { href: 'tel:+34600' }, init: { ctrlKey: true }, out: 'tel:+34600' },
    { name: 'ftp:, _blank', attrs: { href: 'ftp://otro.test/f', target: '_blank' }, out: null },
    { name: 'javascript:, _blank', attrs: { href: 'javascript:void 0', target: '_blank' }, out: null },
    { name: 'no href, _blank', attrs: { target: '_blank' }, out: null },
    { name: 'other named target', attrs: { href: 'https://otro.test/', target: 'marco' }, out: null }
  ];
  for (const { name, attrs, init, out } of cases) {
    it(`${name}: ${out ? 'opened by the service' : 'ignored'}`, () => {
      const page = installed();
      const prevented = click(page, attrs, init);
      assert.deepEqual(page.opened().map(String), out ? [out] : []);
      assert.equal(prevented, out !== null);
    });
  }

  it('sends the address as a URL object that serializes to its text', () => {
    const page = installed();
    click(page, { href: 'https://otro.test/a b', target: '_blank' });
    const [url] = page.opened();
    assert.equal(JSON.stringify({ url }), '{"url":"https://otro.test/a%20b"}');
  });

  it('ignores a click whose default another listener already prevented', () => {
    const page = installed();
    assert.equal(click(page, { href: 'https://otro.test/', target: '_blank' }, {}, { prevent: true }), true);
    assert.deepEqual(page.opened(), []);
  });

  it('finds a link inside an open shadow root through the composed path', () => {
    const page = installed();
    assert.equal(click(page, { href: 'https://otro.test/s', target: '_blank' }, {}, { shadow: true }), true);
    assert.deepEqual(page.opened().map(String), ['https://otro.test/s']);
  });

  it('without a bridge leaves the link alone', () => {
    const page = installed({ bridge: null });
    assert.equal(click(page, { href: 'https://otro.test/', target: '_blank' }), false);
  });

  it('with the Ligas script, a link is opened once', () => {
    const page = installed({ withLigas: true });
    click(page, { href: 'https://otro.test/', target: '_blank' });
    click(page, { href: '/propio' }, { ctrlKey: true });
    assert.deepEqual(page.opened().map(String), ['https://otro.test/', 'https://panel.test/propio']);
  });
});
