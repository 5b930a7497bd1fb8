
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
