import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fakeBridge, kVersionPlaceholder, ligasText, openPage, readSource } from './page_harness.mjs';

const kVersion = '0.5.0';

// The page's own window.open, recorded so a fallback to it can be seen.
function installed({ bridge = fakeBridge(), url } = {}) {
  const page = openPage({ bridge, url });
  page.ownOpens = [];
  page.window.open = function (...args) {
    page.ownOpens.push({ self: this, args });
    return 'own window';
  };
  page.run(ligasText(kVersion));
  page.opened = () => bridge.calls.filter((c) => c.cmd === 'plugin:opener|open_url').map((c) => c.args.url);
  return page;
}

// Clicks a link written with the given attributes; true when the script
// kept the webview from following it.
function clickLink(page, attributes, { on = 'link' } = {}) {
  const link = page.document.createElement('a');
  for (const [name, value] of Object.entries(attributes)) link.setAttribute(name, value);
  link.innerHTML = '<span>texto</span>';
  page.document.body.append(link);
  const target = on === 'link' ? link : link.firstChild;
  const event = new page.window.MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
  target.dispatchEvent(event);
  link.remove();
  return event.defaultPrevented;
}

describe('ligas: app marker', () => {
  it('publishes the version text', () => {
    const page = installed();
    assert.deepEqual({ ...page.window.__QUINTARA_APP__ }, { version: kVersion });
    assert.equal(page.window.__qelLigas, true);
  });

  const versions = ['1.4.0-beta.2+7', '0.5.0', 'x"y\\z\'</script>\u2028'];
  for (const version of versions) {
    it(`carries ${JSON.stringify(version)} exactly`, () => {
      const page = openPage();
      page.run(ligasText(version));
      assert.equal(page.window.__QUINTARA_APP__.version, version);
    });
  }

  it('the template holds the placeholder once', () => {
    const template = readSource('src/scripts/ligas.js');
    assert.equal(template.split(kVersionPlaceholder).length - 1, 1);
    assert.ok(!ligasText(kVersion).includes('__VERSION__'));
  });
});

describe('ligas: link clicks', () => {
  // Page at https://panel.test/inicio.
  const cases = [
    { name: 'other origin', attrs: { href: 'https://otro.test/x' }, out: 'https://otro.test/x' },
    { name: 'other origin over http', attrs: { href: 'http://otro.test/' }, out: 'http://otro.test/' },
    { name: 'same host, other port', attrs: { href: 'https://panel.test:8443/' }, out: 'https://panel.test:8443/' },
    { name: 'own origin', attrs: { href: '/clientes?p=2' }, out: null },
    { name: 'own origin, absolute', attrs: { href: 'https://panel.test/a' }, out: null },
    { name: 'own origin, _blank', attrs: { href: '/ayuda', target: '_blank' }, out: 'https://panel.test/ayuda' },
    { name: 'own origin, other target', attrs: { href: '/ayuda', target: 'ventana' }, out: null },
    { name: 'reporte.PDF?mes=3', attrs: { href: 'reporte.PDF?mes=3' }, out: 'https://panel.test/reporte.PDF?mes=3' },
    { name: 'download attribute', attrs: { href: '/exportar', download: '' }, out: 'https://panel.test/exportar' },
    { name: 'datos.tar.gz', attrs: { href: '/f/datos.tar.gz' }, out: 'https://panel.test/f/datos.tar.gz' },
    { name: 'hoja.xls', attrs: { href: 'hoja.xls' }, out: 'https://panel.test/hoja.xls' },
    { name: 'hoja.xlsx', attrs: { href: 'hoja.xlsx' }, out: 'https://panel.test/hoja.xlsx' },
    { name: 'instalador.DMG', attrs: { href: '/instalador.DMG' }, out: 'https://panel.test/instalador.DMG' },
    { name: 'archivo.gz', attrs: { href: 'archivo.gz' }, out: null },
    { name: 'informe.pdf#pagina=2', attrs: { href: 'informe.pdf#pagina=2' }, out: null },
    { name: 'pdf only in the query', attrs: { href: '/ver?f=a.pdf' }, out: null },
    { name: 'mailto: alone', attrs: { href: 'mailto:a@b.test' }, out: null },
    { name: 'mailto: with _blank', attrs: { href: 'mailto:a@b.test', target: '_blank' }, out: 'mailto:a@b.test' },
    { name: 'tel: alone', attrs: { href: 'tel:+34600000000' }, out: null },
    { name: 'javascript: with _blank', attrs: { href: 'javascript:void 0', target: '_blank' }, out: 'javascript:void 0' },
    { name: 'empty href', attrs: { href: '' }, out: null },
    { name: 'no href', attrs: { target: '_blank' }, out: null },
    { name: 'unparsable address', attrs: { href: 'https://exa mple.test/' }, out: null }
  ];
  for (const { name, attrs, out } of cases) {
    it(`${name}: ${out ? 'handed out' : 'left to the webview'}`, () => {
      const page = installed();
      const prevented = clickLink(page, attrs);
      assert.deepEqual(page.opened(), out ? [out] : []);
      assert.equal(prevented, out !== null);
    });
  }

  it('finds the link from an element inside it', () => {
    const page = installed();
    assert.equal(clickLink(page, { href: 'https://otro.test/' }, { on: 'child' }), true);
    assert.deepEqual(page.opened(), ['https://otro.test/']);
  });

  it('sees the click before the page handlers and lets them run', () => {
    const page = installed();
    const seen = [];
    page.document.body.addEventListener('click', (e) => seen.push(e.defaultPrevented));
    clickLink(page, { href: 'https://otro.test/' });
    assert.deepEqual(seen, [true]);
  });

  it('a click on a text node target or on no element is left alone', () => {
    const page = installed();
    const event = new page.window.MouseEvent('click', { bubbles: true, cancelable: true });
    page.document.dispatchEvent(event);
    assert.equal(event.defaultPrevented, false);
    assert.deepEqual(page.opened(), []);
  });
});

describe('ligas: window.open', () => {
  const harmless = (result) => result.closed === false && typeof result.focus === 'function' && typeof result.close === 'function';
  const cases = [
    { name: 'absolute, other origin', url: 'https://otro.test/x', out: 'https://otro.test/x' },
    { name: 'absolute, own origin', url: 'https://panel.test/y', out: 'https://panel.test/y' },
    { name: 'relative, passed unresolved', url: 'ayuda.html', out: 'ayuda.html' },
    { name: 'a URL object, as its text', url: 'url-object', out: 'https://otro.test/u' },
    { name: 'no address', url: undefined, out: null },
    { name: 'empty address', url: '', out: null }
  ];
  for (const { name, url, out } of cases) {
    it(name, () => {
      const page = installed();
      const arg = url === 'url-object' ? new page.window.URL('https://otro.test/u') : url;
      const result = page.window.open(arg, 'nombre', 'popup');
      assert.deepEqual(page.opened(), out ? [out] : []);
      if (out) {
        assert.ok(harmless(result));
        assert.doesNotThrow(() => { result.focus(); result.close(); });
        assert.equal(page.ownOpens.length, 0);
      } else {
        assert.equal(result, 'own window');
        assert.equal(page.ownOpens.length, 1);
        assert.equal(page.ownOpens[0].self, page.window);
        assert.deepEqual(page.ownOpens[0].args, [arg, 'nombre', 'popup']);
      }
    });
  }

  it('a page function that throws gives null', () => {
    const page = openPage();
    page.window.open = () => { throw new Error('bloqueado'); };
    page.run(ligasText(kVersion));
    assert.equal(page.window.open(''), null);
  });
});

describe('ligas: without a working bridge', () => {
  const bridges = [
    { name: 'no bridge global', bridge: null },
    { name: 'bridge without invoke', bridge: { calls: [], global: {} } },
    { name: 'invoke that throws at once', bridge: { calls: [], global: { invoke() { throw new Error('roto'); } } } }
  ];
  for (const { name, bridge } of bridges) {
    it(`${name}: links stay in the webview and window.open is the page's`, () => {
      const page = installed({ bridge });
      assert.equal(clickLink(page, { href: 'https://otro.test/', target: '_blank' }), false);
      assert.equal(page.window.open('https://otro.test/'), 'own window');
      assert.equal(page.ownOpens.length, 1);
    });
  }

  it('looks the bridge up at each call', () => {
    const page = installed({ bridge: null });
    assert.equal(clickLink(page, { href: 'https://otro.test/' }), false);
    const late = fakeBridge();
    page.window.__QUINTARA_BRIDGE__ = late.global;
    assert.equal(clickLink(page, { href: 'https://otro.test/' }), true);
    assert.equal(late.calls.length, 1);
  });

  it('a later refusal by the service goes unnoticed', async () => {
    const refusing = fakeBridge({ 'plugin:opener|open_url': () => Promise.reject('Not allowed to open url x') });
    const page = installed({ bridge: refusing });
    assert.equal(clickLink(page, { href: 'x:y', target: '_blank' }), true);
    assert.equal(page.window.open('x:y').closed, false);
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(page.errors, []);
  });
});

describe('ligas: installed once per document', () => {
  it('a second evaluation adds no listener and no second wrapper', () => {
    const page = installed();
    const wrapped = page.window.open;
    page.run(ligasText('9.9.9'));
    assert.equal(page.window.open, wrapped);
    assert.equal(page.window.__QUINTARA_APP__.version, kVersion);
    clickLink(page, { href: 'https://otro.test/' });
    page.window.open('https://otro.test/2');
    assert.deepEqual(page.opened(), ['https://otro.test/', 'https://otro.test/2']);
  });
});
