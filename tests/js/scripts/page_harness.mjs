// A jsdom page in which the shell's page scripts run as they would in the
// webview: evaluated from outside, with a recording page bridge, a clock the
// test moves by hand, and reloads counted instead of performed.
import { readFileSync } from 'node:fs';
import { JSDOM, VirtualConsole } from 'jsdom';

const repoRoot = new URL('../../../', import.meta.url);

export function readSource(relativePath) {
  return readFileSync(new URL(relativePath, repoRoot), 'utf8');
}

// The replacement the app makes in the Ligas template: the placeholder,
// quotes included, becomes the version written as a JSON string literal.
export const kVersionPlaceholder = '"__VERSION__"';
export function ligasText(version) {
  return readSource('src/scripts/ligas.js').split(kVersionPlaceholder).join(JSON.stringify(version));
}

// Runs due timers in time order; every timer's callback is followed by a
// pause long enough for the promise chains it starts to settle.
export class FakeClock {
  constructor(start = 1_700_000_000_000) {
    this.now = start;
    this.timers = new Map();
    this.nextId = 1;
  }

  install(window) {
    window.setTimeout = (fn, ms, ...args) => this.#add(fn, ms, args, false);
    window.setInterval = (fn, ms, ...args) => this.#add(fn, ms, args, true);
    window.clearTimeout = (id) => this.timers.delete(id);
    window.clearInterval = (id) => this.timers.delete(id);
    window.Date.now = () => this.now;
  }

  #add(fn, ms, args, repeat) {
    const id = this.nextId++;
    const every = Math.max(0, Number(ms) || 0);
    this.timers.set(id, { fn, args, every, repeat, at: this.now + every });
    return id;
  }

  async advance(ms) {
    const end = this.now + ms;
    for (;;) {
      let due = null;
      for (const [id, timer] of this.timers) {
        if (timer.at <= end && (due === null || timer.at < due.timer.at)) due = { id, timer };
      }
      if (due === null) break;
      this.now = due.timer.at;
      if (due.timer.repeat) due.timer.at += Math.max(1, due.timer.every);
      else this.timers.delete(due.id);
      due.timer.fn(...due.timer.args);
      await settle();
    }
    this.now = end;
    await settle();
  }
}

// Lets pending promise reactions (in either realm) run to completion.
export async function settle() {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve));
}

// A page bridge whose invoke records each call and answers from `answers`
// (command -> value, or function of the arguments); unknown commands get null.
export function fakeBridge(answers = {}) {
  const calls = [];
  return {
    calls,
    global: {
      invoke(cmd, args) {
        calls.push({ cmd, args });
        const answer = answers[cmd];
        if (typeof answer === 'function') return answer(args);
        return Promise.resolve(answer === undefined ? null : answer);
      }
    }
  };
}

export function openPage({ url = 'https://panel.test/inicio', body = '', bridge = fakeBridge() } = {}) {
  const virtualConsole = new VirtualConsole();
  const page = { navigations: 0, errors: [] };
  virtualConsole.on('jsdomError', (error) => {
    if (/navigation to another Document/.test(error.message)) page.navigations++;
    else page.errors.push(error);
  });
  const dom = new JSDOM(`<!doctype html><html><body>${body}</body></html>`, {
    url,
    runScripts: 'outside-only',
    virtualConsole
  });
  const window = dom.window;
  const clock = new FakeClock();
  clock.install(window);
  if (bridge) window.__QUINTARA_BRIDGE__ = bridge.global;
  return Object.assign(page, {
    window,
    document: window.document,
    clock,
    bridge,
    run(text) {
      window.eval(text);
    }
  });
}
