// Drives one scenario of the window test from inside the page and reports to the test program.
const bridge = window.__velmora;
const report = (event, detail = null) => bridge.invoke("report", { event, detail });
const show = (text) => {
  document.getElementById("state").textContent = text;
};

const forwardWarning = console.warn.bind(console);
console.warn = (...args) => {
  report("console-warn", args.map(String).join(" "));
  forwardWarning(...args);
};

const loaded = new Promise((resolve) => {
  if (document.readyState === "complete") resolve();
  else window.addEventListener("load", resolve, { once: true });
});
const nextFrames = () =>
  new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

const settle = (promise) =>
  promise.then(
    (value) => ({ resolved: value }),
    (value) => ({ rejected: value }),
  );

async function answerOf(path, { text = true } = {}) {
  const response = await fetch(path);
  const body = await response.text();
  const answer = {
    status: response.status,
    type: response.headers.get("content-type"),
    origin: response.headers.get("access-control-allow-origin"),
    policy: response.headers.get("content-security-policy"),
  };
  if (text) {
    answer.page = (body.match(/fixture [a-z ]+ page|<svg|Fixture first screen|"fixture"/) || [null])[0];
  }
  return answer;
}

const scenarios = {
  async basic() {
    show("Ready");
    await nextFrames();
    await report("ready");
  },

  async bridge() {
    const results = {};
    results.package = await settle(bridge.invoke("package", {}));
    results.echo = await settle(
      bridge.invoke("echo", { list: [1, -2, 1.5, "x", null, true], text: 'ü "q" \\ \n ✓' }),
    );
    results.no_args = await settle(bridge.invoke("echo"));
    results.fail = await settle(bridge.invoke("fail", { text: "fixture failure" }));
    results.worker = await settle(bridge.invoke("worker", { value: 42 }));
    results.worker_fail = await settle(bridge.invoke("worker_fail", { text: "worker failure" }));
    const many = await Promise.all(
      Array.from({ length: 24 }, (_, i) => bridge.invoke(i % 2 ? "worker" : "echo", { value: i })),
    );
    results.many_in_order = many.every((answer, i) => answer.value === i);
    results.background = await settle(bridge.invoke("background", {}));
    results.open_refused = await settle(bridge.open("ftp://files.example.org/a"));
    results.open_https = await settle(bridge.open("https://shop.example.org/warenkorb/?force_sid=s1"));
    results.open_mailto = await settle(bridge.open("mailto:help@example.org"));
    results.favicon = await answerOf("/favicon.png", { text: false });
    results.logo = await answerOf("/logo%2Esvg");
    results.login = await answerOf("/login");
    results.sub = await answerOf("/sub/");
    results.first = await answerOf("/");
    results.version = await answerOf("/assets/version.json?x=1#y");
    localStorage.setItem("probe", "kept in the profile folder");
    show("Bridge checked");
    await report("bridge-results", results);
  },

  async reload() {
    if (!sessionStorage.getItem("reloaded")) {
      sessionStorage.setItem("reloaded", "yes");
      bridge.invoke("hold", {}).then(() => report("stale-reply-arrived"));
      location.reload();
      return;
    }
    await bridge.invoke("release", {});
    await report("reloaded");
    await bridge.invoke("close", {});
  },

  // Values the JSON reader refuses: each call is rejected once with the reader's message.
  async unreadable() {
    const deep = JSON.parse("[".repeat(200) + "]".repeat(200));
    const cyclic = {};
    cyclic.self = cyclic;
    const results = {};
    results.surrogate = await settle(bridge.invoke("echo", { text: "\uD800" }));
    results.deep = await settle(bridge.invoke("echo", { list: deep }));
    results.name = await settle(bridge.invoke("\uDC00", {}));
    results.open = await settle(bridge.open("https://x.example/\uD800"));
    results.cyclic = await settle(bridge.invoke("echo", cyclic).catch((error) => Promise.reject(error.name)));
    // A second answer to any of them would have arrived before this one.
    results.after = await settle(bridge.invoke("echo", { still: "answered" }));
    await report("unreadable-results", results);
  },

  // Only the program's origin is served and only this page's bridge is heard; the bare origin is
  // a page like "/".
  async origin() {
    if (sessionStorage.getItem("origin-step") === "bare") {
      const results = JSON.parse(sessionStorage.getItem("origin-results"));
      results.bare = { href: location.href, answered: await settle(bridge.invoke("echo", { at: "bare" })) };
      await report("origin-results", results);
      return;
    }
    const results = {};
    for (const address of [
      "velmora://evil.example/index.html",
      "velmora://LOCALHOST/index.html",
      "velmora://localhost:8080/index.html",
      "velmora://localhost./index.html",
    ]) {
      results[address] = await fetch(address).then(
        (response) => response.status,
        () => "failed",
      );
    }
    // Messages that did not come from the bridge's own closure: the earlier form without a
    // token, a made-up token, and the same from a frame inside the page.
    const forged = (handler, token) => {
      const message = { kind: "invoke", name: '"report"', args: '{"event":"forged"}', resolve: 1, reject: 2 };
      if (token) message.token = token;
      handler.postMessage(JSON.stringify(message));
      handler.postMessage(JSON.stringify({ kind: "invoke", name: "report", args: { event: "forged" }, resolve: 3, reject: 4 }));
    };
    forged(window.webkit.messageHandlers.velmora, "0".repeat(32));
    const frame = document.createElement("iframe");
    document.body.appendChild(frame);
    forged(frame.contentWindow.webkit.messageHandlers.velmora, "0".repeat(32));
    results.own = await settle(bridge.invoke("echo", { after: "forged" }));
    sessionStorage.setItem("origin-results", JSON.stringify(results));
    sessionStorage.setItem("origin-step", "bare");
    location.href = "velmora://localhost";
  },

  // A setter and a toJSON on the top frame's Object.prototype, put there from a subframe of the
  // same origin, never see a message of the bridge; a message that the subframe posts with
  // whatever token it found or guessed is not heard.
  async trap() {
    const frame = document.createElement("iframe");
    document.body.appendChild(frame);
    const sub = frame.contentWindow;
    const seen = [];
    const keys = ["token", "kind", "resolve", "reject", "name", "args", "url", "toJSON"];
    sub.Function(
      "seen",
      "keys",
      `const proto = top.Object.prototype;
       const note = (object) => {
         const own = Object.getOwnPropertyDescriptor(object, "token");
         if (own) seen.push(String(own.value));
       };
       for (const key of keys.slice(0, -1)) {
         Object.defineProperty(proto, key, {
           configurable: true,
           set(value) {
             note(this);
             Object.defineProperty(this, key, { value, writable: true, enumerable: true, configurable: true });
           },
         });
       }
       Object.defineProperty(proto, "toJSON", {
         configurable: true,
         writable: true,
         value: function () { note(this); return this; },
       });`,
    )(seen, keys);
    const results = {};
    results.invoke = await settle(bridge.invoke("echo", { trapped: "no" }));
    results.open = await settle(bridge.open("ftp://files.example.org/a"));
    for (const key of keys) delete Object.prototype[key];
    const handler = sub.webkit.messageHandlers.velmora;
    for (const token of [...seen, "0".repeat(32)]) {
      const head = { token, kind: "invoke", resolve: 5, reject: 6 };
      const values = { name: '"report"', args: '{"event":"forged"}' };
      handler.postMessage([JSON.stringify(head), JSON.stringify(values)]);
      handler.postMessage(JSON.stringify({ ...head, ...values }));
    }
    results.seen = seen.length;
    results.after = await settle(bridge.invoke("echo", { after: "forged" }));
    await report("trap-results", results);
  },

  // Calls whose values are over the limit are rejected once, before they are read; at the limit
  // they are answered.
  async oversize() {
    const limit = 4 * 1024 * 1024;
    // The length of the values text that the bridge posts for an echo of `text`.
    const posted = (text) => JSON.stringify({ name: '"echo"', args: JSON.stringify({ text }) }).length;
    const filler = (length) => "x".repeat(length - posted(""));
    const results = {};
    results.at_limit = await settle(
      bridge.invoke("echo", { text: filler(limit) }).then((value) => value.text.length + posted("")),
    );
    results.over_limit = await settle(bridge.invoke("echo", { text: filler(limit + 1) }));
    results.far_over = await settle(bridge.invoke("echo", { text: "\u00fc".repeat(8 * limit) }));
    results.open_over = await settle(bridge.open("https://x.example/" + "a".repeat(limit)));
    results.after = await settle(bridge.invoke("echo", { still: "answered" }));
    await report("oversize-results", results);
  },

  // An address that differs from the document's only in the case of its host is the same
  // document for WebKit: calls in flight and later ones are answered, and a load that the page
  // starts from there lands with the bridge.
  async recase() {
    if (location.pathname === "/landed") {
      await report("landed", { href: location.href, answered: await settle(bridge.invoke("echo", { at: "login" })) });
      await bridge.invoke("close", {});
      return;
    }
    const inFlight = settle(bridge.invoke("hold", {}));
    history.pushState(null, "", "velmora://LOCALHOST/scan");
    const results = { href: location.href };
    results.released = await settle(bridge.invoke("release", {}));
    results.in_flight = await inFlight;
    results.after = await settle(bridge.invoke("echo", { after: "push" }));
    await report("recase-results", results);
    location.href = "velmora://localhost/landed";
  },

  // The navigation policy goes by the address asked for, not by the page that asks.
  async navigation() {
    const frameAt = (src) =>
      new Promise((resolve) => {
        const frame = document.createElement("iframe");
        const timer = setTimeout(() => resolve("refused"), 3000);
        window.addEventListener("message", (event) => {
          if (event.source === frame.contentWindow) {
            clearTimeout(timer);
            resolve(String(event.data));
          }
        });
        frame.addEventListener("load", () => {
          try {
            const text = frame.contentDocument && frame.contentDocument.body.textContent;
            if (text) {
              clearTimeout(timer);
              resolve(text.trim());
            }
          } catch {
            // another origin: its own message says it loaded
          }
        });
        frame.src = src;
        document.body.appendChild(frame);
      });
    const results = {};
    results.data = await frameAt("data:text/html,<script>parent.postMessage('data frame loaded', '*')</script>");
    results.own = await frameAt("velmora://localhost/sub/");
    results.recased = await frameAt("velmora://LocalHost/sub/");
    results.other = await frameAt("velmora://evil.example/sub/");
    await report("navigation-results", results);
  },

  // Each load holds a call, answers the one the last page left behind (its reply finds no
  // callback here), and says so; the test kills the page's process in between.
  async crash() {
    await bridge.invoke("release", {});
    bridge.invoke("hold", {}).then(() => report("stale-reply-arrived"));
    await report("holding");
  },

  async dialog() {
    const answer = bridge.invoke("ask", {});
    // The window keeps answering while the question is open.
    await report("asked", await bridge.invoke("echo", { still: "running" }));
    await report("answer", await answer);
  },

  "long-question"() {
    return scenarios.dialog();
  },
};

(async () => {
  await loaded;
  await nextFrames();
  await report("rendered", location.href);
  const scenario = await bridge.invoke("scenario", {});
  await scenarios[scenario]();
})().catch((error) => report("page-error", String(error)));
