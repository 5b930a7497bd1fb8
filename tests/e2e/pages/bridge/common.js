
const B = () => window.__QUINTARA_BRIDGE__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function outcome(p) { try { return {ok: await p}; } catch (e) { return {err: e}; } }
// Polls `condition` until it holds or `ms` have passed; answers whether it held.
async function until(condition, ms) {
  const end = performance.now() + ms;
  while (!condition()) {
    if (performance.now() > end) return false;
    await sleep(20);
  }
  return true;
}
function settlesWithin(p, ms) {
  return Promise.race([p.then(() => true, () => true), sleep(ms).then(() => false)]);
}
function report(name, body) {
  return fetch("/__report?pagina=" + name, {method: "POST", body: JSON.stringify(body)});
}
