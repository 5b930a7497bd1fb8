
const B = () => window.__QUINTARA_BRIDGE__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function outcome(p) { try { return {ok: await p}; } catch (e) { return {err: e}; } }
async function report(name, body) {
  for (;;) {
    try {
      return await fetch("/__report?pagina=" + name, {method: "POST", body: JSON.stringify(body)});
    } catch (e) { await sleep(50); }
  }
}
async function waitForGo(name) {
  for (;;) {
    try {
      if ((await fetch("/test/" + name, {cache: "no-store"})).ok) return;
    } catch (e) {}
    await sleep(50);
  }
}
