// A chat on a page served over HTTPS from a public address, as the demo site's is, reaching the
// bridge in WebKit (Safari's engine, through WebKitWebDriver) and in Chromium: straight to
// ws://127.0.0.1:9011 where the browser allows it (Chromium once the test, as the user, allows
// the page to reach this computer), else through the relay page the bridge serves on
// http://127.0.0.1:9011/connect. Users' journeys: uploads byte for byte, builds, reloads and
// navigation that end the chat and its relay, a blocked popup, the application quitting mid-build.
// A page of another origin gets nothing through the relay. Runs inside tests/web/site-netns under
// xvfb-run, so the address, the names, and the ports 443, 9011 and 9001 are ours.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { WAIT, start, stop_all, sleep, until, port_open } from "./processes.mjs";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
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
const closed = () => bridge.lines.filter((l) => l.startsWith("  client closed:")).length;
const start_bridge = () => start(path.join(BIN, "orvane_demo_bridge"), [], { ORVANE_DEMO_TOKEN: TOKEN, ORVANE_LANG: "en" });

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
  reload() {
    return this.call("POST", `${this.session}/refresh`, {});
  }
  async windows() {
    return (await this.call("GET", `${this.session}/window/handles`)).length;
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
  // `allow`: the user answers Chrome's question whether the page may reach this computer with
  // Allow; without it the answer is Chromium's default under automation, a refusal.
  static async open({ allow = false } = {}) {
    const names = [SITE, `www.${SITE}`, OTHER].map((n) => `MAP ${n} ${ADDRESS}`).join(", ");
    const context = await chromium.launchPersistentContext(mkdtempSync(path.join(tmp, "chromium-")), {
      executablePath: "/usr/bin/chromium",
      headless: true,
      ignoreHTTPSErrors: true,
      // Playwright turns the popup blocker off; a user's Chromium has it on.
      ignoreDefaultArgs: ["--disable-popup-blocking"],
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             `--host-resolver-rules=${names}`],
    });
    const c = new Chromium();
    c.context = context;
    c.page = context.pages()[0] ?? (await context.newPage());
    c.page.setDefaultTimeout(WAIT);
    if (allow) {
      const cdp = await context.newCDPSession(c.page);
      await cdp.send("Browser.setPermission", { permission: { name: "loopback-network" }, setting: "granted", origin: `https://${SITE}` });
    }
    return c;
  }
  goto(url) {
    return this.page.goto(url);
  }
  reload() {
    return this.page.reload();
  }
  async windows() {
    return this.context.pages().filter((p) => !p.isClosed()).length;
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
async function chat_builds(browser, direct, states = ["connecting", "offer-relay"]) {
  const before_commands = commands().length;
  const seen = connected();
  await browser.goto(`https://${SITE}/${direct === "skipped" ? "?relay" : ""}`);
  await until("the page to connect or offer the relay",
    async () => ["open", "offer-relay"].includes(await browser.eval("document.getElementById('state').textContent")));
  let via = await browser.eval("window.via");
  if (direct === false) {
    assert.equal(via, null, "the direct WebSocket connected");
    // `states` is the one order the page must pass through, or a list of the orders it may.
    const seen_states = await browser.eval("window.states");
    const orders = Array.isArray(states[0]) ? states : [states];
    assert.ok(orders.some((o) => JSON.stringify(o) === JSON.stringify(seen_states)),
      `the page's states ${JSON.stringify(seen_states)}, not one of ${JSON.stringify(orders)}`);
    if (seen_states.includes("permission")) {
      assert.deepEqual(await browser.eval("window.asked"), [
        "Your browser is asking whether this page may connect to apps on this computer. Choose Allow to reach Orvane Demo."]);
    }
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

// ---- what users do -------------------------------------------------------------------------------

// The effect sample the page makes for `size` and `seed`: xorshift32, as the page computes it.
function sample(size, seed) {
  const bytes = Buffer.alloc(size);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < size; i++) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    bytes[i] = x & 0xff;
  }
  return bytes;
}

const text_of = (browser, css) => browser.eval(`(() => { const e = document.querySelector(${JSON.stringify(css)}); return e && !e.closest("[hidden]") ? e.textContent : null; })()`);
const page_state = (browser) => browser.eval("document.getElementById('state').textContent");

// The demo page connected the way asked for: "direct", or "relay" by the user's click.
async function connect(browser, way, query = "") {
  await browser.goto(`https://${SITE}/${way === "relay" ? "?relay" : ""}${query}`);
  await until("the page to connect or offer the relay", async () => ["open", "offer-relay"].includes(await page_state(browser)));
  if (way === "relay") {
    await browser.click(".orvane-relay-button");
    await until("the relay to connect", async () => (await browser.eval("window.via")) === "relay");
  }
  assert.equal(await browser.eval("window.via"), way);
  await browser.eval(`window.TOKEN = "${TOKEN}"`);
}

// Uploads of 48 KiB, 1 MiB and 5 MiB from the page, each stored byte for byte.
async function uploads_arrive(browser, tag, way) {
  await connect(browser, way);
  for (const [size, seed] of [[48 << 10, 11], [1 << 20, 12], [5 << 20, 13]]) {
    const name = `${tag}-${way}-${size}`;
    const stored = path.join(BIN, "uploaded_fx", `${name}__fx.wav`);
    rmSync(stored, { force: true });
    assert.equal(await browser.eval(`window.upload("${name}", ${size}, ${seed})`), true);
    await until(`the answer to ${name}`, async () => (await browser.eval("window.received")).some((m) => m.type === "uploaded" && (m.name === name || m.error)));
    const answer = (await browser.eval("window.received")).findLast((m) => m.type === "uploaded");
    assert.deepEqual(answer, { type: "uploaded", ok: true, name });
    assert.ok(sample(size, seed).equals(readFileSync(stored)), `${name} is stored byte for byte`);
    rmSync(stored);
  }
}

// The bridge sees the chat end once the page is reloaded, and again once it goes to another
// site; never is more than one relay window left for the page.
async function leaving_ends_the_chat(browser, way) {
  for (const [what, leave] of [["reload", () => browser.reload()], ["navigation", () => browser.goto(`https://${OTHER}/foreign.html`)]]) {
    await connect(browser, way);
    assert.equal(await browser.windows(), way === "relay" ? 2 : 1);
    const seen = closed();
    const t0 = Date.now();
    await leave();
    await until(`the bridge to see the chat end on ${what}`, () => closed() > seen);
    console.log(`${way}: the bridge saw the chat end ${Date.now() - t0} ms after the ${what} began`);
    await until("the relay window to close", async () => (await browser.windows()) === 1);
  }
  await connect(browser, way);
  assert.equal(await browser.windows(), way === "relay" ? 2 : 1, "one relay window for the page");
}

// A page that opens the relay without the user's click is told its popup was blocked, and the
// click it offers connects. Returns false when the browser let the popup open.
async function blocked_popup_is_named(browser) {
  await browser.goto(`https://${SITE}/?popup`);
  await until("the relay to open or be blocked", async () => ["popup-blocked", "relaying", "open"].includes(await page_state(browser)));
  if ((await page_state(browser)) !== "popup-blocked") return false;
  assert.equal(await text_of(browser, ".orvane-popup-blocked"),
    "Your browser blocked the Orvane Demo window: allow pop-ups for this site, or click Connect.");
  assert.equal(await text_of(browser, ".orvane-start-link"), null, "the start link is not offered");
  await browser.click("p:not([hidden]) > .orvane-relay-button");
  await until("the relay to connect", async () => (await browser.eval("window.via")) === "relay");
  return true;
}

// The application quits while a build runs: the page says the connection ended during the build
// and offers to reconnect, which works once the application is back.
async function quitting_mid_build_is_told(browser, way) {
  await connect(browser, way);
  await browser.eval(`window.chat({ token: "${TOKEN}", type: "build", kind: "hiphop" })`);
  await until("the build's first line", async () => (await browser.eval("window.received")).some((m) => m.type === "progress"));
  bridge.child.kill("SIGKILL");
  await until("the page to see the chat lost", async () => (await page_state(browser)) === "lost");
  assert.equal(await text_of(browser, ".orvane-lost-text"),
    "The connection to Orvane Demo ended during the build; the build may not have finished.");
  assert.equal(await text_of(browser, ".orvane-reconnect"), "Reconnect");
  assert.equal(await browser.windows(), 1, "the relay window closed with its chat");
  bridge = start_bridge();
  await until("the bridge again", () => port_open(9011), 10000);
  await browser.click("p:not([hidden]) > .orvane-reconnect");
  await until("the page to connect or offer the relay again", async () => ["open", "offer-relay"].includes(await page_state(browser)));
}

before(async () => {
  for (const [name, value] of Object.entries({ BIN, SITE, ADDRESS, OTHER })) assert.ok(value, `${name} is set`);
  start(path.join(BIN, "orvane_live_sim"), ["--port", "9001", "--record", RECORD]);
  bridge = start_bridge();
  site = await serve_site();
  await until("the simulator and the bridge", async () => (await port_open(9001)) && (await port_open(9011)), 10000);
});

after(() => {
  site?.close();
  stop_all();
});

// Every browser is closed whatever happens; the bridge's lines tell a failure's story.
function journey(name, Browser, body, options = {}) {
  test(name, { timeout: 4 * WAIT }, async () => {
    const browser = await Browser.open(options);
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
// Chromium asks whether the page may reach this computer (the page says so while it asks), and
// under automation the question is answered with a refusal at once: the page falls to the relay.
// The refusal's two signs (the question's change, the socket's close) come in either order.
journey("Chromium: the user refuses the page this computer, the relay carries the build", Chromium,
  (browser) => chat_builds(browser, false, [["connecting", "permission", "connecting", "offer-relay"],
    ["connecting", "permission", "offer-relay"]]));
journey("Chromium: the user allows the page this computer, the build goes directly", Chromium,
  async (browser) => assert.equal(await chat_builds(browser, null), "direct"), { allow: true });
journey("Chromium: the relay carries the same chat when the page skips the direct WebSocket", Chromium,
  async (browser) => assert.equal(await chat_builds(browser, "skipped"), "relay"));
journey("Chromium: a page of another origin gets nothing through the relay", Chromium, foreign_gets_nothing);

journey("WebKit: uploads arrive byte for byte through the relay", WebKit, (b) => uploads_arrive(b, "webkit", "relay"));
journey("Chromium: uploads arrive byte for byte directly", Chromium, (b) => uploads_arrive(b, "chromium", "direct"), { allow: true });
journey("Chromium: uploads arrive byte for byte through the relay", Chromium, (b) => uploads_arrive(b, "chromium", "relay"));
journey("WebKit: a reload or a navigation ends the relay's chat, and one relay is left", WebKit, (b) => leaving_ends_the_chat(b, "relay"));
journey("Chromium: a reload or a navigation ends the relay's chat, and one relay is left", Chromium, (b) => leaving_ends_the_chat(b, "relay"));
journey("Chromium: a reload or a navigation ends the direct chat", Chromium, (b) => leaving_ends_the_chat(b, "direct"), { allow: true });
// Headless Chromium's blocker was seen to let such a popup through once in many runs, which tells
// nothing of the page; it is asked again, and the page's words are held whenever it blocks.
journey("Chromium: a popup opened without a click is named blocked, and its click connects", Chromium,
  async (b) => {
    for (let i = 0; i < 3; i++) if (await blocked_popup_is_named(b)) return;
    assert.fail("Chromium let a popup open without a click, three times");
  });
journey("WebKit: a popup opened without a click is named blocked, and its click connects", WebKit,
  async (b) => assert.ok(await blocked_popup_is_named(b), "WebKit let a popup open without a click"));
journey("WebKit: the application quits mid-build, the page says so", WebKit, (b) => quitting_mid_build_is_told(b, "relay"));
journey("Chromium: the application quits mid-build, the page says so (relay)", Chromium, (b) => quitting_mid_build_is_told(b, "relay"));
journey("Chromium: the application quits mid-build, the page says so (direct)", Chromium, (b) => quitting_mid_build_is_told(b, "direct"), { allow: true });
