
const B = () => window.__QUINTARA_BRIDGE__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function outcome(p) { try { return {ok: await p}; } catch (e) { return {err: e}; } }
// A navigation that starts stops the document's loads under way, so both
// helpers try again when a fetch fails.
async function report(name, body) {
  for (;;) {
    try {
      return await fetch("/__report?pagina=" + name, {method: "POST", body: JSON.stringify(body)});
    } catch (e) { await sleep(50); }
  }
}
// Waits until the test has written /test/NAME (the evidence it waited for is in).
async function waitForGo(name) {
  for (;;) {
    try {
      const r = await fetch("/test/" + name, {cache: "no-store"});
      if (r.ok) return;
    } catch (e) {}
    await sleep(50);
  }
}
