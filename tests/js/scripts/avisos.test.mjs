import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fakeBridge, openPage, readSource } from './page_harness.mjs';

const avisos = readSource('src/scripts/avisos.js');
const kLlave = 'qel_avisos_vistos';

const aviso = (id, extra = {}) => ({ id, de: `remitente ${id}`, titulo: `titulo ${id}`, detalle: `detalle ${id}`, ...extra });
const lista = (...items) => ({ status: 200, body: { ok: true, avisos: items } });

// A page with the script installed whose endpoint answers from a queue of
// answers; the last one is repeated. `permission` sets the service's answers.
function installed({ answers = [lista()], permission = { granted: true }, bridge, url, before } = {}) {
  bridge = bridge === undefined
    ? fakeBridge({
        'plugin:notification|is_permission_granted': () =>
          'granted' in permission ? Promise.resolve(permission.granted) : Promise.reject('fallo'),
        'plugin:notification|request_permission': permission.request ?? 'denied'
      })
    : bridge;
  const page = openPage({ bridge, url });
  page.requests = [];
  page.answers = [...answers];
  page.window.fetch = (address, options) => {
    page.requests.push({ address, options, at: page.clock.now });
    const answer = page.answers.length > 1 ? page.answers.shift() : page.answers[0];
    if (answer === 'network down') return Promise.reject(new TypeError('Failed to fetch'));
    const text = typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body);
    return Promise.resolve({
      ok: answer.status >= 200 && answer.status < 300,
      status: answer.status,
      json: async () => JSON.parse(text)
    });
  };
  before?.(page);
  page.run(avisos);
  page.notified = () =>
    (bridge?.calls ?? []).filter((c) => c.cmd === 'plugin:notification|notify').map((c) => ({ ...c.args.options }));
  page.stored = () => JSON.parse(page.window.localStorage.getItem(kLlave));
  page.startedAt = page.clock.now;
  // Moves to just after poll number n (1 at 4 s, 2 at 60 s, 3 at 120 s...).
  page.toPoll = (n) => page.clock.advance(page.startedAt + (n === 1 ? 4000 : (n - 1) * 60000) - page.clock.now);
  return page;
}

describe('avisos: schedule and request', () => {
  it('polls 4 s after install and every minute from install', async () => {
    const page = installed();
    await page.clock.advance(185000);
    assert.deepEqual(page.requests.map((r) => r.at - page.startedAt), [4000, 60000, 120000, 180000]);
  });

  const origins = [
    { url: 'https://panel.test/inicio?x=1#y', endpoint: 'https://panel.test/api/app/avisos' },
    { url: 'https://otro.test:9000/a/b/c', endpoint: 'https://otro.test:9000/api/app/avisos' }
  ];
  for (const { url, endpoint } of origins) {
    it(`asks ${endpoint} with the cookies and no cache`, async () => {
      const page = installed({ url });
      await page.toPoll(1);
      assert.equal(page.requests.length, 1);
      assert.equal(page.requests[0].address, endpoint);
      assert.deepEqual({ ...page.requests[0].options }, { credentials: 'include', cache: 'no-store' });
    });
  }

  it('a second evaluation does not poll twice', async () => {
    const page = installed();
    page.run(avisos);
    await page.toPoll(2);
    assert.equal(page.requests.length, 2);
  });
});

describe('avisos: new notices', () => {
  it('the first poll only memorises; a later new one is shown', async () => {
    const page = installed({ answers: [lista(aviso('A'), aviso('B')), lista(aviso('C'), aviso('A'), aviso('B'))] });
    await page.toPoll(1);
    assert.deepEqual(page.stored(), ['A', 'B']);
    assert.deepEqual(page.notified(), []);
    await page.toPoll(2);
    assert.deepEqual(page.notified(), [{ title: 'remitente C: titulo C', body: 'detalle C' }]);
    assert.deepEqual(page.stored(), ['C', 'A', 'B', 'A', 'B']);
    await page.toPoll(3);
    assert.equal(page.notified().length, 1);
  });

  it('five new give the first three, and the other two are never shown', async () => {
    const cinco = [1, 2, 3, 4, 5].map((n) => aviso(`n${n}`));
    const page = installed({ answers: [lista(), lista(...cinco)] });
    await page.toPoll(3);
    assert.deepEqual(page.notified().map((n) => n.title), ['remitente n1: titulo n1', 'remitente n2: titulo n2', 'remitente n3: titulo n3']);
  });

  it('7 and "7" are different notices', async () => {
    const page = installed({ answers: [lista(aviso(7)), lista(aviso('7'), aviso(7))] });
    await page.toPoll(2);
    assert.deepEqual(page.notified().map((n) => n.title), ['remitente 7: titulo 7']);
    assert.deepEqual(page.stored(), ['7', 7, 7]);
  });

  it('more than 80: only 80 ids are kept, so the rest count as new at every poll', async () => {
    const muchos = Array.from({ length: 85 }, (_, i) => aviso(i + 1));
    const page = installed({ answers: [lista(...muchos)] });
    await page.toPoll(1);
    assert.equal(page.stored().length, 80);
    assert.deepEqual(page.notified(), []);
    await page.toPoll(2);
    await page.toPoll(3);
    assert.deepEqual(page.notified().map((n) => n.title.split(':')[0]), [81, 82, 83, 81, 82, 83].map((n) => `remitente ${n}`));
  });

  const shapes = [
    { name: 'without detalle', extra: { detalle: undefined }, expect: { title: 'remitente x: titulo x', body: '' } },
    { name: 'with an empty detalle', extra: { detalle: '' }, expect: { title: 'remitente x: titulo x', body: '' } },
    { name: 'without de', extra: { de: undefined }, expect: { title: 'undefined: titulo x', body: 'detalle x' } }
  ];
  for (const { name, extra, expect } of shapes) {
    it(`a notice ${name}`, async () => {
      const page = installed({ answers: [lista(), lista(aviso('x', extra))] });
      await page.toPoll(2);
      assert.deepEqual(page.notified(), [expect]);
    });
  }
});

describe('avisos: permission', () => {
  const cases = [
    { name: 'granted at once', permission: { granted: true }, asks: 1, shown: true },
    { name: 'granted on request', permission: { granted: false, request: 'granted' }, asks: 2, shown: true },
    { name: 'refused on request', permission: { granted: false, request: 'denied' }, asks: 2, shown: false },
    { name: 'request answered default', permission: { granted: false, request: 'default' }, asks: 2, shown: false },
    { name: 'check fails', permission: {}, asks: 1, shown: false }
  ];
  for (const { name, permission, asks, shown } of cases) {
    it(name, async () => {
      const page = installed({ permission, answers: [lista(), lista(aviso(1)), lista(aviso(2), aviso(1))] });
      await page.toPoll(3);
      const asked = page.bridge.calls.filter((c) => c.cmd !== 'plugin:notification|notify');
      assert.equal(asked.length, asks);
      for (const call of asked) assert.equal(JSON.stringify(call.args), '{}');
      if (shown) {
        assert.equal(page.notified().length, 2);
        assert.equal(page.requests.length, 3);
      } else {
        assert.deepEqual(page.notified(), []);
        // The decision came at poll 2; poll 3 made no request.
        assert.equal(page.requests.length, 2);
      }
    });
  }

  it('without a bridge the first poll with something new stops polling', async () => {
    const page = installed({ bridge: null, answers: [lista(), lista(), lista(aviso(1))] });
    await page.clock.advance(600000);
    assert.equal(page.requests.length, 3);
  });

  it('a refused notification is ignored', async () => {
    const bridge = fakeBridge({
      'plugin:notification|is_permission_granted': true,
      'plugin:notification|notify': () => Promise.reject('Command notify not found')
    });
    const page = installed({ bridge, answers: [lista(), lista(aviso(1)), lista(aviso(2), aviso(1))] });
    await page.toPoll(3);
    assert.equal(page.notified().length, 2);
    assert.deepEqual(page.errors, []);
  });
});

describe('avisos: answers without a valid list', () => {
  const bad = [
    { name: 'status 401', answer: { status: 401, body: { ok: true, avisos: [aviso(1)] } } },
    { name: 'status 500', answer: { status: 500, body: 'error' } },
    { name: 'a body that is not JSON', answer: { status: 200, body: '<html>' } },
    { name: 'ok false', answer: { status: 200, body: { ok: false, avisos: [aviso(1)] } } },
    { name: 'no avisos', answer: { status: 200, body: { ok: true } } },
    { name: 'JSON null', answer: { status: 200, body: 'null' } },
    { name: 'avisos not an array', answer: { status: 200, body: { ok: true, avisos: 'A' } } },
    { name: 'a network error', answer: 'network down' }
  ];
  for (const { name, answer } of bad) {
    it(`${name}: nothing changes and polling goes on`, async () => {
      const page = installed({ answers: [answer, answer, lista(aviso(1)), lista(aviso(2), aviso(1))] });
      await page.toPoll(2);
      assert.equal(page.window.localStorage.getItem(kLlave), null);
      // The next valid list is the one that only memorises.
      await page.toPoll(3);
      assert.deepEqual(page.stored(), [1]);
      assert.deepEqual(page.notified(), []);
      await page.toPoll(4);
      assert.deepEqual(page.notified().map((n) => n.body), ['detalle 2']);
      assert.equal(page.requests.length, 4);
    });
  }
});

describe('avisos: local storage', () => {
  it('seen ids carry over from an earlier document', async () => {
    const page = installed({
      answers: [lista(aviso('viejo')), lista(aviso('nuevo'), aviso('viejo'))],
      before: (p) => p.window.localStorage.setItem(kLlave, JSON.stringify(['viejo']))
    });
    await page.toPoll(2);
    assert.deepEqual(page.notified().map((n) => n.body), ['detalle nuevo']);
    assert.deepEqual(page.stored(), ['nuevo', 'viejo', 'viejo', 'viejo']);
  });

  // Poll 2 sees notice 2 on top of notice 1, which poll 1 stored when it could.
  const unreadable = [
    { name: 'text that is not JSON', before: (p) => p.window.localStorage.setItem(kLlave, '{roto'), shown: ['detalle 2'] },
    { name: 'JSON that is not a list', before: (p) => p.window.localStorage.setItem(kLlave, '{"a":1}'), shown: ['detalle 2'] },
    {
      name: 'storage that cannot be read',
      before: (p) => Object.defineProperty(p.window.Storage.prototype, 'getItem', { value() { throw new Error('SecurityError'); } }),
      shown: ['detalle 2', 'detalle 1']
    }
  ];
  for (const { name, before, shown } of unreadable) {
    it(`${name} counts as an empty seen list`, async () => {
      const page = installed({ before, answers: [lista(aviso(1)), lista(aviso(2), aviso(1))] });
      await page.toPoll(2);
      assert.deepEqual(page.notified().map((n) => n.body), shown);
    });
  }

  it('storage that cannot be written shows the same notices again at every poll', async () => {
    const page = installed({
      answers: [lista(aviso(1), aviso(2), aviso(3), aviso(4))],
      before: (p) => Object.defineProperty(p.window.Storage.prototype, 'setItem', { value() { throw new Error('QuotaExceededError'); } })
    });
    await page.toPoll(3);
    assert.deepEqual(page.notified().map((n) => n.body), ['detalle 1', 'detalle 2', 'detalle 3', 'detalle 1', 'detalle 2', 'detalle 3']);
  });
});
