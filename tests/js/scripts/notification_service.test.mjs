import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fakeBridge, openPage, readSource, settle } from './page_harness.mjs';

const kFlag = '__TEMPLATE_windows__';
const template = readSource('src/bridge/bootstrap/notification_service.js');
const scriptText = (windows = false) => template.split(kFlag).join(String(windows));

function installed({ answers = {}, windows = false } = {}) {
  let release;
  const pending = new Promise((resolve) => { release = resolve; });
  const bridge = fakeBridge({
    // Held back until the test lets it through, to see the state before it.
    'plugin:notification|is_permission_granted': () => pending,
    'plugin:notification|request_permission': 'granted',
    ...answers
  });
  const page = openPage({ bridge });
  page.run(scriptText(windows));
  page.answerPermissionCheck = async (value) => {
    release(value);
    await settle();
  };
  page.calls = (cmd) => bridge.calls.filter((c) => c.cmd === cmd);
  return page;
}

describe('notification script: template', () => {
  it('holds the platform flag once', () => {
    assert.equal(template.split(kFlag).length - 1, 1);
  });
});

describe('notification script: Notification()', () => {
  const cases = [
    { name: 'with new, title and body', call: 'new Notification("Hello", o)', options: { body: 'x' }, expect: { body: 'x', title: 'Hello' } },
    { name: 'without new', call: 'Notification("Hola", o)', options: { body: 'y' }, expect: { body: 'y', title: 'Hola' } },
    { name: 'replacing a title already there', call: 'new Notification("Nuevo", o)', options: { title: 'Viejo', tag: 't' }, expect: { title: 'Nuevo', tag: 't' } },
    { name: 'without options', call: 'new Notification("Solo")', options: undefined, expect: { title: 'Solo' } }
  ];
  for (const { name, call, options, expect } of cases) {
    it(name, () => {
      const page = installed();
      page.window.o = options === undefined ? undefined : page.window.eval(`(${JSON.stringify(options)})`);
      page.window.eval(`window.result = ${call};`);
      const [sent] = page.calls('plugin:notification|notify');
      assert.deepEqual(Object.keys(sent.args), ['options']);
      assert.deepEqual({ ...sent.args.options }, expect);
      assert.ok(Object.isFrozen(sent.args.options));
      if (options !== undefined) assert.equal(sent.args.options, page.window.o, "the caller's own object");
      if (call.startsWith('new')) assert.deepEqual(Object.keys(page.window.result), []);
      else assert.equal(page.window.result, undefined);
    });
  }

  it('does not wait for the service', () => {
    const page = installed({ answers: { 'plugin:notification|notify': () => new Promise(() => {}) } });
    page.window.eval('new Notification("a"); new Notification("b");');
    assert.equal(page.calls('plugin:notification|notify').length, 2);
  });
});

describe('notification script: permission', () => {
  const checks = [
    { answer: true, permission: 'granted' },
    { answer: false, permission: 'denied' },
    { answer: null, permission: 'default' }
  ];
  for (const { answer, permission } of checks) {
    it(`is default until the check answers ${answer}, then ${permission}`, async () => {
      const page = installed();
      assert.equal(page.window.Notification.permission, 'default');
      assert.equal(page.calls('plugin:notification|is_permission_granted').length, 1);
      await page.answerPermissionCheck(answer);
      assert.equal(page.window.Notification.permission, permission);
    });
  }

  it('with the Windows flag set, asks nothing', async () => {
    const page = installed({ windows: true });
    await settle();
    assert.equal(page.calls('plugin:notification|is_permission_granted').length, 0);
    assert.equal(page.window.Notification.permission, 'denied');
  });

  it('a failed check leaves it default', async () => {
    const page = installed({ answers: { 'plugin:notification|is_permission_granted': () => Promise.reject('no') } });
    await settle();
    assert.equal(page.window.Notification.permission, 'default');
  });

  const requests = [
    { answer: 'granted', permission: 'granted' },
    { answer: 'denied', permission: 'denied' },
    { answer: 'prompt', permission: 'default' },
    { answer: 'prompt-with-rationale', permission: 'default' }
  ];
  for (const { answer, permission } of requests) {
    it(`requestPermission answered ${answer} resolves with it and shows ${permission}`, async () => {
      const page = installed({ answers: { 'plugin:notification|request_permission': answer } });
      const result = await page.window.Notification.requestPermission();
      assert.equal(result, answer);
      assert.equal(page.window.Notification.permission, permission);
      assert.equal(page.calls('plugin:notification|request_permission').length, 1);
    });
  }

  it('requestPermission rejects with the service failure', async () => {
    const page = installed({ answers: { 'plugin:notification|request_permission': () => Promise.reject('Command plugin:notification|request_permission not allowed by ACL') } });
    await assert.rejects(page.window.Notification.requestPermission(), (e) => /not allowed/.test(e));
    assert.equal(page.window.Notification.permission, 'default');
  });

  it('cannot be assigned by the page', async () => {
    const page = installed();
    await page.answerPermissionCheck(true);
    assert.throws(() => page.window.eval('Notification.permission = "denied"'), (e) => e.message === 'Readonly property');
    assert.equal(page.window.Notification.permission, 'granted');
    assert.ok(Object.keys(page.window.Notification).includes('permission'), 'enumerable');
  });
});
