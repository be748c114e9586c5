// The console page in headless Chromium against the real chat bridge, builders and simulator:
// what a person at the page sees, and what the bridge and the disk show for it.
// Runs inside a private network namespace, so the fixed ports 9011 and 9001 are ours.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { WAIT, start, stop_all, until, port_open } from "./processes.mjs";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const BIN = process.env.ORVANE_BIN_DIR;
const SHOTS = process.env.ORVANE_WEB_SHOTS ?? path.join(os.tmpdir(), "orvane-web-shots");
const HTTP_PORT = 8411;
const PAGE = `http://127.0.0.1:${HTTP_PORT}/`;
// The effect sample uploaded by one run, and where the bridge stores it.
const FX_NAME = `riser-${process.pid}`;  // a plain stored name: nothing in it is lost
const FX_FILE = path.join(BIN ?? "", "uploaded_fx", `riser-${process.pid}__riser.wav`);

let browser;
let page;
let bridge;
let page_errors = [];

// ---- processes --------------------------------------------------------------------------------

// The same page served from another loopback address, whose Origin the bridge does not allow.
function serve_elsewhere(host, port) {
  const server = http.createServer((req, res) => {
    http
      .get({ host: "127.0.0.1", port: HTTP_PORT, path: req.url }, (up) => {
        res.writeHead(up.statusCode, up.headers);
        up.pipe(res);
      })
      .on("error", () => res.writeHead(502).end());
  });
  return new Promise((resolve) => server.listen(port, host, () => resolve(server)));
}

// A 16-bit mono WAV of a rising tone, long enough that the page encodes it in several slices.
function wav_bytes(seconds = 1, rate = 22050) {
  const n = Math.round(seconds * rate);
  const b = Buffer.alloc(44 + n * 2);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + n * 2, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(8000 * Math.sin((i * i) / 4000)), 44 + i * 2);
  return b;
}

// ---- the page -----------------------------------------------------------------------------------

async function open_page(url) {
  const p = await browser.newPage();
  p.setDefaultTimeout(WAIT);
  p.on("pageerror", (e) => page_errors.push(e.message));
  await p.goto(url);
  return p;
}

const log_lines = (p) => p.locator("#log li").allTextContents();

// A journey keeps a screenshot of the page when it fails, and fails on any script error.
function journey(name, body) {
  test(name, async () => {
    page_errors = [];
    try {
      await body();
      assert.deepEqual(page_errors, [], "the page threw");
    } catch (e) {
      mkdirSync(SHOTS, { recursive: true });
      const file = path.join(SHOTS, `${name.replace(/[^a-z0-9]+/gi, "_")}.png`);
      await page?.screenshot({ path: file, fullPage: true }).catch(() => {});
      e.message += `\n(screenshot: ${file}; bridge said:\n${bridge?.lines.join("\n")})`;
      throw e;
    }
  });
}

before(async () => {
  assert.ok(BIN, "ORVANE_BIN_DIR names the built programs");
  start(path.join(BIN, "orvane_live_sim"), ["--port", "9001", "--http", String(HTTP_PORT)]);
  // The build's default token, and both languages so Hebrew lines reach the page too.
  bridge = start(path.join(BIN, "orvane_demo_bridge"), [], { ORVANE_DEMO_TOKEN: undefined, ORVANE_LANG: "" });
  await until("the simulator and the bridge", async () =>
    (await port_open(9001)) && (await port_open(HTTP_PORT)) && (await port_open(9011)), 10000);
  browser = await chromium.launchPersistentContext(mkdtempSync(path.join(os.tmpdir(), "orvane-chromium-")), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    viewport: { width: 1280, height: 1200 },
  });
  page = await open_page(PAGE);
});

after(async () => {
  rmSync(FX_FILE, { force: true });
  await browser?.close();
  stop_all();
});

// ---- journeys -----------------------------------------------------------------------------------

journey("connect by keyboard, hello and ready; a wrong token is refused plainly", async () => {
  assert.equal(await page.inputValue("#token"), "beat");
  await page.focus("#token");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "connect");
  await page.keyboard.press("Enter");
  await page.locator("#conn-state[data-state=ready]").waitFor();
  assert.match(await page.textContent("#conn-state"), /Ready/);
  await until("the bridge to log the client", () => bridge.lines.some((l) => l.startsWith("  client connected:")));

  await page.fill("#token", "Beat");
  await page.click("#hello");
  await page.locator("#last-error", { hasText: "bad token" }).waitFor();
  assert.ok((await log_lines(page)).includes("Error: bad token"));

  await page.fill("#token", "beat");
  await page.click("#hello");
  await page.locator("#last-error").waitFor({ state: "hidden" });
  await until("a second ready", async () => (await log_lines(page)).filter((l) => l === "ready").length === 2);
});

journey("the hip-hop build narrates in order, ends done and draws four coloured tracks", async () => {
  await page.click("button[data-kind=hiphop]");
  await page.locator("#log li", { hasText: "done: Hip-hop beat" }).waitFor();
  const lines = await log_lines(page);
  const order = ["starting hiphop…", "  + Drums  (808 Core Kit.adg)", "  + Bass   (808 Drifter.adg)",
    "Drums + Bass laid down — A minor, 88 BPM, 4 bars.", "  מכניס את ה-Choir...", "  Dropping the Choir in...",
    "  There - the Choir is now in Am, right in key. ✅", "  + Top Loop",
    "Hip Hop beat built — Am, 88 BPM, 4-bar loop (Arrangement).", "done: Hip-hop beat"];
  const at = order.map((l) => lines.indexOf(l));
  assert.ok(at.every((i, k) => i >= 0 && (k === 0 || i > at[k - 1])), `lines out of order:\n${lines.join("\n")}`);
  assert.ok(lines.some((l) => l.startsWith("That's the demo")), "the closing line");

  const hebrew = page.locator("#log li", { hasText: "מכניס את ה-Choir" });
  assert.equal(await hebrew.evaluate((e) => getComputedStyle(e).direction), "rtl");
  assert.equal(await page.locator("#log li", { hasText: "Dropping the Choir in" }).evaluate((e) => getComputedStyle(e).direction), "ltr");

  const colours = { Drums: "rgb(255, 51, 85)", Bass: "rgb(102, 68, 255)", Choir: "rgb(51, 181, 255)", "Top Loop": "rgb(255, 138, 0)" };
  await until("four tracks on the timeline", async () => (await page.locator(".tl-track").count()) === 4);
  assert.deepEqual(await page.locator(".tl-track").evaluateAll((rows) => rows.map((r) => r.dataset.name)), Object.keys(colours));
  for (const [name, colour] of Object.entries(colours)) {
    const clip = page.locator(`.tl-track[data-name="${name}"] .tl-clip`).first();
    assert.equal(await clip.getAttribute("data-bar"), "1", `${name} starts at bar 1`);
    // A track's colour reaches the timeline in a later look at the set than the track itself.
    const shown = () => clip.evaluate((e) => getComputedStyle(e).backgroundColor);
    await until(`${name}'s colour`, async () => (await shown()) === colour).catch(() => {});
    assert.equal(await shown(), colour, name);
  }
  assert.match(await page.textContent('.tl-track[data-name="Drums"] .tl-devices'), /808 Core Kit/);
});

journey("a scan lists every track with its role", async () => {
  await page.click("#scan");
  await page.locator("#tracks tbody tr").nth(3).waitFor();
  const rows = await page.locator("#tracks tbody tr").evaluateAll((trs) =>
    trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  assert.deepEqual(rows.map((r) => r.slice(0, 2)), [["0", "Drums"], ["1", "Bass"], ["2", "Choir"], ["3", "Top Loop"]]);
  assert.equal(rows[1][2], "Bass");
  assert.equal(rows[2][2], "Vocal");
});

journey("an uploaded WAV is answered with uploaded and stored byte for byte", async () => {
  const wav = wav_bytes();
  await page.setInputFiles("#fx-file", { name: "riser.wav", mimeType: "audio/wav", buffer: wav });
  assert.equal(await page.inputValue("#fx-name"), "riser");
  await page.fill("#fx-name", FX_NAME);
  await page.click("#upload");
  await page.locator("#upload-state", { hasText: `Uploaded "${FX_NAME}"` }).waitFor();
  assert.ok(existsSync(FX_FILE), FX_FILE);
  assert.ok(readFileSync(FX_FILE).equals(wav), "stored bytes differ from the file sent");
});

journey("an arrangement from the plan editor puts its clips on the timeline", async () => {
  // Sections of 4 and 8 bars; the Choir and the Top Loop play in both, the Drums in the first.
  for (const box of ["Choir in section 1", "Choir in section 2", "Top Loop in section 1",
                     "Top Loop in section 2", "Drums in section 1"]) {
    await page.getByRole("checkbox", { name: box, exact: true }).check();
  }
  await page.click("#add-fx");
  await page.locator("#fx-list input.fx-name").fill(FX_NAME);
  await page.locator("#fx-list input.fx-bar").fill("3");
  await page.click("#lay-out");
  await page.locator("#log li", { hasText: "done: arrangement" }).waitFor();
  const lines = await log_lines(page);
  const placed = lines.find((l) => l.startsWith("placed "));
  assert.ok(lines.indexOf("laying out the structure…") < lines.indexOf("injecting effects…"));
  assert.ok(lines.indexOf("injecting effects…") < lines.indexOf(placed));
  assert.equal(await page.textContent("#plan-state"), "Arrangement laid out.");

  await until("the effects track on the timeline", async () =>
    (await page.locator('.tl-track[data-name="Orvane FX"] .tl-clip').count()) === 1);
  assert.equal(await page.getAttribute('.tl-track[data-name="Orvane FX"] .tl-clip', "data-bar"), "3");
  for (const name of ["Choir", "Top Loop"]) {
    const bars = await page.locator(`.tl-track[data-name="${name}"] .tl-clip`).evaluateAll((cs) => cs.map((c) => c.dataset.bar));
    assert.ok(bars.includes("1") && bars.includes("5"), `${name} clips at bars ${bars}`);
  }
  const count = Number(placed.match(/^placed (\d+) clips/)[1]);
  const on_timeline = await page.locator('.tl-track:is([data-name="Choir"], [data-name="Top Loop"]) .tl-clip').count();
  assert.equal(on_timeline, count, placed);
});

journey("the page served from an address the bridge does not allow cannot connect and says so", async () => {
  const elsewhere = await serve_elsewhere("127.0.0.2", HTTP_PORT);
  try {
    const other = await open_page(`http://127.0.0.2:${HTTP_PORT}/`);
    await other.click("#connect");
    await other.locator("#last-error", { hasText: "could not connect" }).waitFor();
    assert.equal(await other.textContent("#conn-state"), "Not connected.");
    await until("the bridge to log the refusal", () =>
      bridge.lines.includes(`  rejected Origin: http://127.0.0.2:${HTTP_PORT}`));
    // The relay window serves only the demo site's pages: this one hears nothing from it, and
    // is offered to start the application and try again.
    const [relay] = await Promise.all([other.waitForEvent("popup"), other.click(".orvane-relay-button")]);
    assert.equal(relay.url(), "http://127.0.0.1:9011/connect");
    await other.locator(".orvane-start-link", { hasText: "Start Orvane Demo" }).waitFor();
    assert.equal(await other.getAttribute(".orvane-start-link", "href"), "orvane-demo://start");
    assert.match(await other.textContent("#last-error"), /neither directly nor through the relay/);
    await until("the relay window to close once given up", () => relay.isClosed());
    await other.close();
  } finally {
    elsewhere.close();
  }
});
