// A chat on a page served over HTTPS from an address that is not loopback, as the demo site's
// is, reaching the bridge in WebKit (Safari's engine, through WebKitWebDriver) and in Chromium:
// straight to ws://127.0.0.1:9011 where the browser allows it, else through the relay page the
// bridge serves on http://127.0.0.1:9011/connect. A page of another origin gets nothing through
// the relay. Runs inside tests/web/site-netns under xvfb-run, so the address, the names, and the
// ports 443, 9011 and 9001 are ours.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { WAIT, start, stop_all, sleep, until, port_open } from "./processes.mjs";
import { mkdtempSync, readFileSync, existsSync } from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const BIN = process.env.ORVANE_BIN_DIR;
const SITE = process.env.ORVANE_SITE_HOST;
const ADDRESS = process.env.ORVANE_SITE_ADDRESS;
const OTHER = process.env.ORVANE_OTHER_HOST;
const PAGES = path.join(path.dirname(new URL(import.meta.url).pathname), "site");
const TOKEN = "rlay";
const WEBDRIVER_PORT = 4444;
// How long a page of another origin is watched for anything that comes through the relay,
// once the relay's WebSocket is open and would have passed it on at once.
const QUIET = 2000;

const tmp = mkdtempSync(path.join(os.tmpdir(), "orvane-relay-"));
const RECORD = path.join(tmp, "commands.jsonl");
let bridge;
let site;

// ---- processes --------------------------------------------------------------------------------

const commands = () => (existsSync(RECORD) ? readFileSync(RECORD, "utf8").split("\n").filter(Boolean) : []);
const connected = () => bridge.lines.filter((l) => l.startsWith("  client connected:")).length;

// The demo site stand-in: HTTPS with a certificate made now for the site's names.
function serve_site() {
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
    "-nodes", "-days", "1", "-subj", `/CN=${SITE}`, "-addext", `subjectAltName=DNS:${SITE},DNS:www.${SITE},DNS:${OTHER}`,
    "-keyout", path.join(tmp, "key.pem"), "-out", path.join(tmp, "cert.pem")], { stdio: "ignore" });
  const files = {
    "/": [path.join(PAGES, "index.html"), "text/html; charset=utf-8"],
    "/foreign.html": [path.join(PAGES, "foreign.html"), "text/html; charset=utf-8"],
    "/orvane-connect.js": [path.join(BIN, "web", "orvane-connect.js"), "text/javascript"],
  };
  const server = https.createServer({ key: readFileSync(path.join(tmp, "key.pem")), cert: readFileSync(path.join(tmp, "cert.pem")) },
    (req, res) => {
      const file = files[new URL(req.url, "https://x").pathname];
      if (!file) return res.writeHead(404).end();
      res.writeHead(200, { "Content-Type": file[1], "Cache-Control": "no-store" }).end(readFileSync(file[0]));
    });
  return new Promise((resolve) => server.listen(443, ADDRESS, () => resolve(server)));
}

// ---- browsers -----------------------------------------------------------------------------------

// WebKit through WebDriver's HTTP protocol, MiniBrowser as the browser.
class WebKit {
  static async open() {
    const driver = start("WebKitWebDriver", [`--port=${WEBDRIVER_PORT}`]);
    await until("WebKitWebDriver", () => port_open(WEBDRIVER_PORT), 20000);
    const w = new WebKit(driver);
    const s = await w.call("POST", "/session", { capabilities: { alwaysMatch: {
      acceptInsecureCerts: true,
      "webkitgtk:browserOptions": { binary: "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser", args: ["--automation"] },
    } } });
    w.session = `/session/${s.sessionId}`;
    return w;
  }
  constructor(driver) {
    this.driver = driver;
  }
  async call(method, url, body) {
    const r = await fetch(`http://127.0.0.1:${WEBDRIVER_PORT}${url}`, {
      method, headers: { "content-type": "application/json" }, body: body && JSON.stringify(body),
      signal: AbortSignal.timeout(WAIT),
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`WebDriver ${method} ${url}: ${JSON.stringify(json.value)}`);
    return json.value;
  }
  goto(url) {
    return this.call("POST", `${this.session}/url`, { url });
  }
  async click(css) {
    const el = await this.call("POST", `${this.session}/element`, { using: "css selector", value: css });
    await this.call("POST", `${this.session}/element/${Object.values(el)[0]}/click`, {});
  }
  eval(expr) {
    return this.call("POST", `${this.session}/execute/sync`, { script: `return (${expr});`, args: [] });
  }
  async close() {
    await this.call("DELETE", this.session).catch(() => {});
    this.driver.child.kill("SIGTERM");
  }
}

// Chromium through playwright-core; the site's names resolved by its own rule.
class Chromium {
  static async open() {
    const names = [SITE, `www.${SITE}`, OTHER].map((n) => `MAP ${n} ${ADDRESS}`).join(", ");
    const context = await chromium.launchPersistentContext(mkdtempSync(path.join(tmp, "chromium-")), {
      executablePath: "/usr/bin/chromium",
      headless: true,
      ignoreHTTPSErrors: true,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             `--host-resolver-rules=${names}`],
    });
    const c = new Chromium();
    c.context = context;
    c.page = context.pages()[0] ?? (await context.newPage());
    c.page.setDefaultTimeout(WAIT);
    return c;
  }
  goto(url) {
    return this.page.goto(url);
  }
  click(css) {
    return this.page.click(css);
  }
  eval(expr) {
    return this.page.evaluate(expr);
  }
  close() {
    return this.context.close();
  }
}

// ---- journeys -----------------------------------------------------------------------------------

// The demo page's chat: connected (directly where the browser allows it, else by the relay), a
// hello answered, and a build narrated to its "done". `direct`: false when the browser must
// refuse the direct WebSocket, null when either way will do, "skipped" when the page gives it
// no time.
async function chat_builds(browser, direct) {
  const before_commands = commands().length;
  const seen = connected();
  await browser.goto(`https://${SITE}/${direct === "skipped" ? "?relay" : ""}`);
  await until("the page to connect or offer the relay",
    async () => ["open", "offer-relay"].includes(await browser.eval("document.getElementById('state').textContent")));
  let via = await browser.eval("window.via");
  if (direct === false) {
    assert.equal(via, null, "the direct WebSocket connected");
    assert.deepEqual(await browser.eval("window.states"), ["connecting", "offer-relay"]);
  }
  if (via === null) {
    // A blocked WebSocket never reaches the bridge; a skipped one may have.
    const blocked = direct !== "skipped";
    if (blocked) assert.equal(connected(), seen, "the failed direct WebSocket reached the bridge");
    const before_relay = connected();
    await browser.click(".orvane-relay-button");
    await until("the relay to connect", async () => (await browser.eval("window.via")) === "relay");
    await until("the bridge to log the relay's WebSocket", () => connected() > before_relay);
    if (blocked) assert.equal(connected(), seen + 1, bridge.lines.join("\n"));
    via = "relay";
  }

  await browser.eval(`window.chat({ token: "${TOKEN}", type: "hello" })`);
  await until("ready", async () => (await browser.eval("window.received")).some((m) => m.type === "ready"));
  await browser.eval(`window.chat({ token: "${TOKEN}", type: "build", kind: "hiphop" })`);
  await until("done", async () => (await browser.eval("window.received")).some((m) => m.type === "done" || m.type === "error"));
  const received = await browser.eval("window.received");
  assert.deepEqual(received.at(-1), { type: "done", kind: "hiphop" }, JSON.stringify(received));
  assert.ok(received.some((m) => m.type === "progress" && m.line.startsWith("Hip Hop beat built")), JSON.stringify(received));
  assert.ok(commands().length > before_commands + 5, "the build's commands reached the simulator");
  return via;
}

// A page of another origin opens the relay and asks it for a build: it hears nothing back and
// nothing reaches the bridge's simulator.
async function foreign_gets_nothing(browser) {
  await browser.goto(`https://${OTHER}/foreign.html`);
  const seen = connected();
  const before_commands = commands().length;
  await browser.click("#open");
  await until("the relay's WebSocket", () => connected() > seen);
  const build = JSON.stringify({ token: TOKEN, type: "build", kind: "hiphop" });
  for (let i = 0; i < 5; i++) {
    await browser.eval(`window.tell(${JSON.stringify(build)})`);
    await sleep(QUIET / 5);
  }
  assert.deepEqual(await browser.eval("window.heard"), []);
  assert.equal(commands().length, before_commands, "a command reached the simulator");
}

before(async () => {
  for (const [name, value] of Object.entries({ BIN, SITE, ADDRESS, OTHER })) assert.ok(value, `${name} is set`);
  start(path.join(BIN, "orvane_live_sim"), ["--port", "9001", "--record", RECORD]);
  bridge = start(path.join(BIN, "orvane_demo_bridge"), [], { ORVANE_DEMO_TOKEN: TOKEN, ORVANE_LANG: "en" });
  site = await serve_site();
  await until("the simulator and the bridge", async () => (await port_open(9001)) && (await port_open(9011)), 10000);
});

after(() => {
  site?.close();
  stop_all();
});

// Every browser is closed whatever happens; the bridge's lines tell a failure's story.
function journey(name, Browser, body) {
  test(name, { timeout: 4 * WAIT }, async () => {
    const browser = await Browser.open();
    try {
      await body(browser);
    } catch (e) {
      e.message += `\n(bridge said:\n${bridge.lines.join("\n")})`;
      throw e;
    } finally {
      await browser.close();
    }
  });
}

journey("WebKit: the direct WebSocket fails, the relay carries a hello and a build to done", WebKit,
  (browser) => chat_builds(browser, false));
journey("WebKit: a page of another origin gets nothing through the relay", WebKit, foreign_gets_nothing);
journey("Chromium: the same chat builds, directly or by the relay", Chromium, async (browser) => {
  const via = await chat_builds(browser, null);
  console.log(`Chromium connected ${via === "relay" ? "by the relay" : "directly"}`);
});
journey("Chromium: the relay carries the same chat when the page skips the direct WebSocket", Chromium,
  async (browser) => assert.equal(await chat_builds(browser, "skipped"), "relay"));
journey("Chromium: a page of another origin gets nothing through the relay", Chromium, foreign_gets_nothing);
