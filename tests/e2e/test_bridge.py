"""The page bridge in the real shell: calls from the panel, refusals for other
origins and frames, the call queue, events, reloads and the invoke key."""

import hashlib
import json
import unittest

import harness
import probe_shell
from harness import ShellTestCase

COMMON = """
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
"""

BRIDGE_PAGE = """<!doctype html><html><body><script>""" + COMMON + """
addEventListener("load", async () => {
  const r = {marker: window.__QUINTARA_SHELL__};
  r.name = await outcome(B().invoke("plugin:app|name"));
  r.bundleType = await outcome(B().invoke("plugin:app|bundle_type"));
  r.join = await outcome(B().invoke("plugin:path|join", {paths: ["/a", "b"], extra: 1}));
  r.argError = await outcome(B().invoke("plugin:path|join", {}));
  r.tray = await outcome(B().invoke("plugin:tray|new"));
  r.foo = await outcome(B().invoke("foo"));
  r.openPath = await outcome(B().invoke("plugin:opener|open_path", {path: "/"}));
  r.menu = await outcome(B().invoke("plugin:menu|new"));
  r.print = await outcome(window.print());
  r.title = await outcome(B().invoke("plugin:window|title"));
  r.innerSize = await outcome(B().invoke("plugin:window|inner_size"));

  // Calls made while `ipc` is missing go out once it is back, in order.
  const ipc = Object.getOwnPropertyDescriptor(B(), "ipc");
  delete B().ipc;
  // The queue's checks are counted: the evidence that it ran and found no `ipc`.
  let checks = 0;
  Object.defineProperty(B(), "ipc", {get() { checks++; return undefined; }, configurable: true});
  // Answers come from worker threads in any order; what must keep the
  // order is the sending, so the restored `ipc` records it.
  let answered = 0;
  const first = B().invoke("plugin:app|version").then(() => answered++);
  const second = B().invoke("plugin:app|name").then(() => answered++);
  r.queueChecked = await until(() => checks >= 6, 10000);
  r.answeredWithoutIpc = answered;
  const sent = [];
  Object.defineProperty(B(), "ipc", {...ipc, value(message) {
    sent.push(message.cmd);
    return ipc.value.call(this, message);
  }});
  await Promise.all([first, second]);
  Object.defineProperty(B(), "ipc", ipc);
  r.order = sent;
  r.answered = answered;

  // Two listeners of one event, each with its own id.
  const got = [];
  const h1 = B().transformCallback((e) => got.push({who: "a", id: e.id, payload: e.payload}));
  const h2 = B().transformCallback((e) => got.push({who: "b", id: e.id, payload: e.payload}));
  const any = {kind: "Any"};
  r.ids = [await B().invoke("plugin:event|listen", {event: "tick", target: any, handler: h1}),
           await B().invoke("plugin:event|listen", {event: "tick", target: any, handler: h2})];
  await B().invoke("plugin:event|emit", {event: "tick", payload: {n: 7}});
  await until(() => got.length >= 2, 10000);
  r.events = got;
  r.badEvent = await outcome(B().invoke("plugin:event|listen",
                                        {event: "has space", target: any, handler: h1}));

  // The key cannot be caught by page code that replaces fetch or the
  // handler, or hooks setters on Object.prototype.
  const stolen = [];
  const pageFetch = window.fetch;
  window.fetch = (url, init) => { stolen.push(String(url)); return pageFetch(url, init); };
  for (const name of ["X-Quintara-Invoke-Key", "invokeKey"]) {
    Object.defineProperty(Object.prototype, name,
      {set(v) { stolen.push(v); }, configurable: true});
  }
  r.afterHooks = await outcome(B().invoke("plugin:app|identifier"));
  for (const name of ["X-Quintara-Invoke-Key", "invokeKey"]) delete Object.prototype[name];
  window.fetch = pageFetch;
  r.stolen = stolen;

  // A call with a guessed key is never answered: its request is finished bare.
  const forged = await pageFetch("qbridge://localhost/plugin%3Aapp%7Cname", {method: "POST", body: "{}",
    headers: {"Content-Type": "application/json", "X-Quintara-Callback": "1",
              "X-Quintara-Error": "2", "X-Quintara-Invoke-Key": "00000000000000000000"}});
  r.forged = {status: forged.status, answer: forged.headers.get("X-Quintara-Answer"),
              body: await forged.text()};
  await report("bridge", r);
  location.href = "/test/frame.html";
});
</script></body></html>"""

FRAME_PAGE = """<!doctype html><html><body>
<iframe src="/test/inner.html"></iframe></body></html>"""

INNER_PAGE = """<!doctype html><html><body><script>""" + COMMON + """
report("inner", {bridge: typeof window.__QUINTARA_BRIDGE__, marker: typeof window.__QUINTARA_SHELL__})
  .then(() => { top.location.href = "/test/reload.html"; });
</script></body></html>"""

# First visit: a channel stays open in the shell, then the page reloads.
# Second visit: closing that channel sends its end to the old document's
# callback, which the new document does not have.
RELOAD_PAGE = """<!doctype html><html><body><script>""" + COMMON + """
const warnings = [];
const warn = console.warn;
console.warn = (...args) => { warnings.push(args.join(" ")); warn.apply(console, args); };
addEventListener("load", async () => {
  const old = sessionStorage.getItem("old-callback");
  if (old === null) {
    const id = B().transformCallback(() => {});
    sessionStorage.setItem("old-callback", String(id));
    await B().invoke("plugin:app|register_listener", {event: "x", handler: "__CHANNEL__:" + id});
    B().invoke("plugin:app|version");
    location.reload();
    return;
  }
  const removed = await outcome(B().invoke("plugin:app|remove_listener",
                                           {event: "x", channelId: Number(old)}));
  // The channel's end reaches this document, which has no callback for it.
  // The version call's answer may land here too, before or after it.
  await until(() => warnings.some((w) => w.includes("id " + old + ".")), 10000);
  await report("reload", {old, removed, warnings});
  location.href = OTHER_ORIGIN + "test/other.html";
});
</script></body></html>"""

OTHER_PAGE = """<!doctype html><html><body><script>""" + COMMON + """
addEventListener("load", async () => {
  await report("other", {marker: window.__QUINTARA_SHELL__,
                         name: await outcome(B().invoke("plugin:app|name"))});
});
</script></body></html>"""

# Each size once: a JSON text and bytes of that size, then the channel's end.
CHANNEL_PAGE = """<!doctype html><html><body><script>""" + COMMON + """
async function digest(data) {
  const buffer = typeof data === "string" ? new TextEncoder().encode(data) : data;
  const hash = await crypto.subtle.digest("SHA-256", buffer);
  return Array.from(new Uint8Array(hash), (b) => b.toString(16).padStart(2, "0")).join("");
}
async function stream(size) {
  // Fetched messages may land after the inline end: wait for every index
  // below the end's, then read them in index order.
  const got = [];
  let complete;
  const done = new Promise((r) => { complete = r; });
  const id = B().transformCallback((m) => {
    got.push(m);
    const end = got.find((g) => g.end);
    if (end && got.length === end.index + 1) complete();
  });
  const answer = await outcome(B().invoke("plugin:probe|stream",
                                          {onEvent: "__CHANNEL__:" + id, size}));
  await settlesWithin(done, 10000);
  const seen = [];
  for (const m of got.sort((a, b) => a.index - b.index)) {
    if (m.end) { seen.push({end: true, index: m.index}); continue; }
    const data = m.message instanceof ArrayBuffer ? new Uint8Array(m.message) : m.message;
    seen.push({index: m.index, kind: typeof data === "string" ? "text" : "bytes",
               length: data.length, sha256: await digest(data)});
  }
  return {answer, seen};
}
addEventListener("load", async () => {
  await report("channel", {small: await stream(1000), large: await stream(102400)});
});
</script></body></html>"""


# Page code run before any call: getters and setters on Object.prototype and
# Array.prototype for every fetch option and header name, every method and
# accessor of the Headers and Request prototypes wrapped, and built-ins the
# transport could use replaced. Each records what it is handed.
KEY_TRAPS = """
(function () {
  const seen = window.__seen = [];
  const ownKeys = Reflect.ownKeys, describe = Object.getOwnPropertyDescriptor,
        define = Object.defineProperty, apply = Reflect.apply;
  const push = (v) => { seen[seen.length] = v; };
  function dump(v, depth) {
    if (typeof v === "string") return v;
    if (v === null || (typeof v !== "object" && typeof v !== "function") || depth > 2) return "";
    let out = "";
    for (const k of ownKeys(v)) {
      if (typeof k !== "string") continue;
      const d = describe(v, k);
      out += k + "=" + (d && "value" in d ? dump(d.value, depth + 1) : "") + ";";
    }
    return out;
  }
  const names = ["method", "headers", "body", "referrer", "referrerPolicy", "mode", "credentials",
    "cache", "redirect", "integrity", "keepalive", "signal", "window", "duplex", "priority",
    "Content-Type", "X-Quintara-Callback", "X-Quintara-Error", "X-Quintara-Invoke-Key",
    "content-type", "x-quintara-invoke-key", "X-Extra", "invokeKey", "cmd", "json", "bytes",
    "callback", "error"];
  for (const proto of [Object.prototype, Array.prototype]) {
    for (const name of names) {
      define(proto, name, {get() { push(dump(this, 0)); return undefined; },
                           set(v) { push(dump(this, 0) + dump(v, 0)); }, configurable: true});
    }
  }
  for (const C of [Headers, Request]) {
    for (const name of ownKeys(C.prototype)) {
      const d = describe(C.prototype, name);
      if (name === "constructor" || !d.configurable) continue;
      if (typeof d.value === "function") {
        const original = d.value;
        define(C.prototype, name, {...d, value: function (...args) {
          push(dump(args, 0));
          return apply(original, this, args);
        }});
      } else if (d.get) {
        const original = d.get;
        define(C.prototype, name, {...d, get() {
          const v = apply(original, this, []);
          push(dump(v, 0));
          return v;
        }});
      }
    }
  }
  for (const [object, name] of [[Object, "create"], [Object, "assign"], [Function.prototype, "bind"],
                                [Function.prototype, "call"], [Promise.prototype, "then"]]) {
    const original = object[name];
    define(object, name, {value: function (...args) {
      push(dump(args, 0));
      return apply(original, this, args);
    }, writable: true, configurable: true});
  }
  const pageFetch = window.fetch;
  window.fetch = function (url, init) {
    push(String(url) + " " + dump(init, 0));
    return apply(pageFetch, this, [url, init]);
  };
})();
"""

# The same calls through the first transport, then, on a page whose policy
# blocks it, through the second.
KEY_PAGE = """<!doctype html><html><head>POLICY</head><body><script>""" + KEY_TRAPS + COMMON + """
addEventListener("load", async () => {
  const r = {};
  r.name = await outcome(B().invoke("plugin:app|name", {}, {headers: {"X-Extra": "uno"}}));
  r.version = await outcome(B().invoke("plugin:app|version", new Uint8Array([1, 2])));
  r.identifier = await outcome(B().invoke("plugin:app|identifier", null,
                                          {headers: [["X-Extra", "dos"]]}));
  // The traps do catch a key in the page's own request.
  await outcome(fetch("/__report?pagina=control", {method: "POST", body: "{}",
                                                   headers: {"X-Quintara-Invoke-Key": "page-made"}}));
  r.seen = window.__seen.filter((s) => /invoke/i.test(s));
  await report(NAME, r);
  if (NEXT) location.href = NEXT;
});
</script></body></html>"""


# Six update checks that the endpoint keeps waiting, then the quick commands.
SLOW_PAGE = """<!doctype html><html><body><script>""" + COMMON + """
async function waitForFile(name) {
  for (let i = 0; i < 600; i++) {
    if ((await fetch("/test/" + name, {cache: "no-store"})).ok) return;
    await sleep(100);
  }
}
addEventListener("load", async () => {
  await waitForFile("checks.txt");
  let settled = 0;
  for (let i = 0; i < 6; i++) {
    B().invoke("plugin:updater|check", {headers: [["X-Channel", "lento"]]})
      .then(() => settled++, () => settled++);
  }
  await waitForFile("quick.txt");
  const r = {};
  let arrived;
  const event = new Promise((resolve) => { arrived = resolve; });
  const handler = B().transformCallback((e) => arrived(e.payload));
  r.listen = await outcome(B().invoke("plugin:event|listen",
                                      {event: "lento", target: {kind: "Any"}, handler}));
  r.openUrl = await outcome(B().invoke("plugin:opener|open_url", {url: "https://example.org/lento"}));
  r.emit = await outcome(B().invoke("plugin:event|emit", {event: "lento", payload: {n: 1}}));
  r.event = await Promise.race([event, sleep(20000).then(() => "none")]);
  r.checksSettled = settled;
  await report("lento", r);
});
</script></body></html>"""


# The panel sends the window to the shell's own local page, which reports
# back to this panel (tests/e2e/probe/local_page_probe_shell.cpp).
LOCAL_START = """<!doctype html><html><body><script>
location.href = "quintara://localhost/index.html#report=" + encodeURIComponent(location.origin + "/");
</script></body></html>"""

LOCAL_ASSETS = {
    "/index.html": ("index.html", "text/html; charset=utf-8"),
    "/main.js": ("main.js", "text/javascript; charset=utf-8"),
    "/styles.css": ("styles.css", "text/css; charset=utf-8"),
    "/assets/logo.svg": ("assets/logo.svg", "image/svg+xml"),
    "/assets/mark.svg": ("assets/mark.svg", "image/svg+xml"),
}


def probe_text(size):
    """The probe's text: "0,1,2,..." cut to `size`."""
    parts, length = [], 0
    while length < size:
        parts.append(f"{len(parts)},")
        length += len(parts[-1])
    return "".join(parts)[:size].encode()


def probe_bytes(size):
    return bytes(((i * 7 + i // 251) & 0xFF) for i in range(size))


class BridgeTest(ShellTestCase):
    def setUp(self):
        self.require_display()

    def test_calls_refusals_queue_events_frames_reload_and_other_origin(self):
        panel = self.start_panel()
        other = self.start_panel(port=0)
        panel.write_page("bridge.html", BRIDGE_PAGE)
        panel.write_page("frame.html", FRAME_PAGE)
        panel.write_page("inner.html", INNER_PAGE)
        panel.write_page("reload.html",
                         RELOAD_PAGE.replace("OTHER_ORIGIN", json.dumps(other.url)))
        other.write_page("other.html", OTHER_PAGE)
        panel.redirect_root("/test/bridge.html")
        shell = self.start_shell()

        r = panel.wait_for_report("bridge", timeout=40)["json"]
        self.assertIs(r["marker"], True)
        self.assertEqual(r["name"], {"ok": "Quintara OS"})
        # Read from the executable's package marker, unpatched as built.
        self.assertEqual(r["bundleType"], {"ok": "app"})
        self.assertEqual(r["join"], {"ok": "/a/b"}, "an extra key is ignored")
        self.assertEqual(r["argError"], {
            "err": "invalid args `paths` for command `join`: command join missing required key paths"})
        self.assertEqual(r["tray"], {"err": "plugin tray not found"})
        self.assertEqual(r["foo"], {"err": "Command foo not found"})
        self.assertEqual(r["openPath"], {"err": "Command plugin:opener|open_path not allowed by ACL"})
        self.assertEqual(r["menu"], {"err": "Command new not found"})
        self.assertEqual(r["print"], {"err": "Command plugin:webview|print not allowed by ACL"})
        self.assertEqual(r["title"], {"ok": "Quintara OS"})
        self.assertEqual(r["innerSize"]["ok"]["width"], 1280)

        self.assertTrue(r["queueChecked"], "the call queue never looked for ipc")
        self.assertEqual(r["answeredWithoutIpc"], 0)
        self.assertEqual(r["order"], ["plugin:app|version", "plugin:app|name"])
        self.assertEqual(r["answered"], 2)

        first, second = r["ids"]
        self.assertNotEqual(first, second)
        self.assertCountEqual([(e["who"], e["id"]) for e in r["events"]],
                              [("a", first), ("b", second)])
        self.assertTrue(all(e["payload"] == {"n": 7} for e in r["events"]))
        self.assertEqual(r["badEvent"], {"err": "invalid args `event` for command `listen`: Event "
                                                "name must include only alphanumeric characters, "
                                                "`-`, `/`, `:` and `_`."})

        self.assertEqual(r["afterHooks"], {"ok": "com.zarvelin.quintaraos"})
        self.assertEqual(r["stolen"], [])
        self.assertEqual(r["forged"], {"status": 400, "answer": None, "body": ""},
                         "a call with a wrong key was answered")

        inner = panel.wait_for_report("inner", timeout=20)["json"]
        self.assertEqual(inner, {"bridge": "undefined", "marker": "undefined"})

        reload = panel.wait_for_report("reload", timeout=20)["json"]
        self.assertEqual(reload["removed"], {"ok": None})
        # The version call asked for just before the reload is answered in
        # whichever document is current then: at most one more warning.
        warnings = reload["warnings"]
        old_id = f"id {reload['old']}."
        about_old = [w for w in warnings if old_id in w]
        self.assertEqual(len(about_old), 1, warnings)
        self.assertIn("reloaded", about_old[0])
        others = [w for w in warnings if old_id not in w]
        self.assertLessEqual(len(others), 1, warnings)
        for w in others:
            self.assertRegex(w, r"^\[Quintara OS\] No callback with id \d+\. ")

        refused = other.wait_for_report("other", timeout=20)["json"]
        self.assertIs(refused["marker"], True, "every top-frame document gets the bridge")
        self.assertEqual(refused["name"], {"err": "Command plugin:app|name not allowed by ACL"})

        # The wrong key left one line on standard error, without any key.
        lines = [l for l in shell.stderr().splitlines() if "invoke key" in l]
        self.assertEqual(len(lines), 1, shell.stderr())
        self.assertNotIn("00000000000000000000", lines[0])

    def test_no_page_code_reads_the_invoke_key(self):
        panel = self.start_panel()
        panel.write_page("clave.html", KEY_PAGE.replace("POLICY", "").replace(
            "NAME", json.dumps("clave")).replace("NEXT", json.dumps("/test/clave-csp.html")))
        panel.write_page("clave-csp.html", KEY_PAGE.replace(
            "POLICY", '<meta http-equiv="Content-Security-Policy" content="connect-src \'self\'">')
            .replace("NAME", json.dumps("clave-csp")).replace("NEXT", "null"))
        panel.redirect_root("/test/clave.html")
        self.start_shell()
        for name in ("clave", "clave-csp"):
            with self.subTest(name):
                r = panel.wait_for_report(name, timeout=40)["json"]
                self.assertEqual(r["name"], {"ok": "Quintara OS"})
                self.assertEqual(r["version"], {"ok": "0.5.0"})
                self.assertEqual(r["identifier"], {"ok": "com.zarvelin.quintaraos"})
                self.assertTrue(any("page-made" in s for s in r["seen"]), "the traps caught nothing")
                self.assertEqual([s for s in r["seen"] if "page-made" not in s], [])

    def test_quick_commands_answer_while_update_checks_hang(self):
        panel = self.start_panel()
        panel.write_page("lento.html", SLOW_PAGE)
        panel.redirect_root("/test/lento.html")
        self.addCleanup(panel.set_latest_stall, False)
        panel.set_latest_stall(True)
        shell = self.start_shell()
        panel.write_page("checks.txt", "1")
        harness.wait_until(lambda: len(panel.stalls("start", "lento")) >= 6, timeout=30,
                           message="the six checks did not all reach the endpoint")
        panel.write_page("quick.txt", "1")

        r = panel.wait_for_report("lento", timeout=40)["json"]
        self.assertEqual(panel.stalls("end", "lento"), [], "a held connection was let go")
        self.assertEqual(r["checksSettled"], 0)
        self.assertIsInstance(r["listen"].get("ok"), int, r["listen"])
        self.assertEqual(r["openUrl"], {"ok": None})
        self.assertEqual(r["emit"], {"ok": None})
        self.assertEqual(r["event"], {"n": 1})
        self.assertTrue(shell.running(), shell.stderr())

    def test_the_local_page_is_served_and_holds_the_local_grant(self):
        panel, _ = self.open_test_page("local", LOCAL_START, **probe_shell.shell_options("local-page"))
        r = panel.wait_for_report("local", timeout=40)["json"]
        self.assertTrue(r["href"].startswith("quintara://localhost/index.html#"), r["href"])
        self.assertEqual(r["status"], "Running inside the shell.", "main.js did not run")
        # Admitted by the local grant, through the first transport.
        self.assertEqual(r["version"], {"ok": "0.5.0"})
        self.assertEqual(r["openUrl"], {"ok": None})
        self.assertEqual(r["openPath"], {"err": "Command plugin:opener|open_path not allowed by ACL"})
        # The first transport reports the page by its origin; the second
        # would give the whole address.
        self.assertEqual(r["pageAddress"], {"ok": "quintara://localhost"})

        assets = harness.SOURCE_DIR / "src" / "shell" / "local_assets"
        for path, (name, content_type) in LOCAL_ASSETS.items():
            with self.subTest(path):
                self.assertEqual(r["assets"][path], {"ok": {
                    "status": 200, "type": content_type, "csp": None,
                    "length": (assets / name).stat().st_size}})
        for path in ("/", "/missing.html", "/assets/", "/index.html/"):
            with self.subTest(path):
                self.assertEqual(r["assets"][path]["ok"]["status"], 404, r["assets"][path])

    def test_channel_messages_arrive_whole_inline_and_through_fetch(self):
        panel, _ = self.open_test_page("channel", CHANNEL_PAGE, **probe_shell.shell_options("channel"))
        r = panel.wait_for_report("channel", timeout=40)["json"]
        # 1000 bytes go inline; 100 KB of text and of bytes are fetched.
        for name, size in (("small", 1000), ("large", 102400)):
            with self.subTest(name):
                self.assertEqual(r[name]["answer"], {"ok": None})
                self.assertEqual(r[name]["seen"], [
                    {"index": 0, "kind": "text", "length": size,
                     "sha256": hashlib.sha256(probe_text(size)).hexdigest()},
                    {"index": 1, "kind": "bytes", "length": size,
                     "sha256": hashlib.sha256(probe_bytes(size)).hexdigest()},
                    {"end": True, "index": 2},
                ])


if __name__ == "__main__":
    unittest.main()
