// The console: connects to the chat bridge, sends what the buttons ask for, shows every answer,
// and redraws the simulated set whenever a build or an arrangement moves on.

import { Chat, to_base64 } from "./chat.js";
import { OrvaneConnect } from "./orvane-connect.js";
import { PlanEditor } from "./plan.js";
import { draw_timeline } from "./timeline.js";

const $ = (id) => document.getElementById(id);
const BUILD_NAMES = Object.fromEntries(
  [...document.querySelectorAll("#builds button")].map((b) => [b.dataset.kind, b.textContent]),
);

const config = await fetch("config.json")
  .then((r) => (r.ok ? r.json() : {}))
  .catch(() => ({}));
const url = config.bridge || "ws://127.0.0.1:9011";
$("bridge-url").textContent = url;
$("token").value = config.token ?? "";

const link = new OrvaneConnect({ bridge: url, ui: $("connect-help") });
const chat = new Chat(link);
const plan = new PlanEditor(document);
const uploaded = new Set();

// ---- what the user sees -------------------------------------------------------------------

function set_state(state, text) {
  $("conn-state").dataset.state = state;
  $("conn-state").textContent = text;
  const open = state !== "closed";
  $("hello").disabled = !open;
  $("disconnect").disabled = !open;
}

function log(text, kind = "line") {
  const li = document.createElement("li");
  li.className = kind;
  li.dir = "auto";
  li.textContent = text;
  $("log").append(li);
  li.scrollIntoView({ block: "nearest" });
}

function show_error(text) {
  $("last-error").hidden = false;
  $("last-error").textContent = `Error: ${text}`;
  log(`Error: ${text}`, "error");
}

function status(id, text, failed = false) {
  $(id).textContent = text;
  $(id).classList.toggle("failed", failed);
}

function token() {
  return $("token").value;
}

function request(type, fields, what) {
  if (!chat.send(token(), type, fields, what)) {
    show_error("not connected: press Connect first");
    return false;
  }
  $("last-error").hidden = true;
  return true;
}

// ---- the picture of the set -----------------------------------------------------------------

let refreshing = null;
let again = false;

async function refresh_set() {
  if (refreshing) {
    again = true;
    return refreshing;
  }
  refreshing = (async () => {
    do {
      again = false;
      try {
        const r = await fetch("state.json", { cache: "no-store" });
        if (!r.ok) throw new Error(`HTTP ${r.status}`);
        const state = await r.json();
        const n = draw_timeline($("timeline"), state);
        const tempo = typeof state.tempo === "number" ? `, ${+state.tempo.toFixed(2)} BPM` : "";
        status("set-state", n ? `${n} track${n === 1 ? "" : "s"}${tempo}.` : "The set is empty.");
      } catch (e) {
        status("set-state", `No picture of the set (${e.message}); it is drawn when the simulator serves this page.`, true);
      }
    } while (again);
    refreshing = null;
  })();
  return refreshing;
}

// ---- answers from the bridge ------------------------------------------------------------------

chat.addEventListener("open", (e) => {
  set_state("open", e.detail.via === "relay" ? "Connected through the relay window; saying hello…" : "Connected; saying hello…");
  request("hello", {});
});

const REFUSED = `It accepts pages served from http://127.0.0.1 or http://localhost (any port) and the demo site, and refuses the rest.`;

// The direct WebSocket failed: the relay is offered (the link draws its button); when that
// fails too, the link offers to start the application and try again.
link.addEventListener("state", (e) => {
  if (e.detail.state === "offer-relay") {
    set_state("closed", "Not connected.");
    show_error(`could not connect to ${url}. Is the bridge running? ${REFUSED}`);
  } else if (e.detail.state === "relaying") {
    set_state("connecting", "Connecting through the relay window…");
  }
});

chat.addEventListener("close", (e) => {
  const { opened, lost } = e.detail;
  if (!opened) {
    set_state("closed", "Not connected.");
    show_error(`could not connect to ${url}, neither directly nor through the relay window. ${REFUSED}`);
  } else {
    set_state("closed", "Disconnected.");
    if (lost.length) show_error(`the connection closed before the bridge answered (${lost.join(", ")})`);
  }
});

chat.addEventListener("message", (e) => {
  const { msg, request } = e.detail;
  switch (msg.type) {
    case "ready":
      set_state("ready", "Ready: the bridge took the token.");
      log("ready", "event");
      break;
    case "progress":
      log(msg.line ?? "");
      if (request === "arrangement") status("plan-state", msg.line ?? "");
      refresh_set();
      break;
    case "done":
      if (msg.kind !== undefined) log(`done: ${BUILD_NAMES[msg.kind] ?? msg.kind}`, "event done");
      else {
        log("done: arrangement", "event done");
        status("plan-state", "Arrangement laid out.");
      }
      refresh_set();
      break;
    case "error":
      show_error(msg.msg ?? "(no text)");
      if (request === "hello") set_state("open", "Connected, but the bridge refused the message.");
      if (request === "scan") status("scan-state", `Scan refused: ${msg.msg}`, true);
      if (request === "upload") status("upload-state", `Upload refused: ${msg.msg}`, true);
      if (request === "arrangement") status("plan-state", `Arrangement failed: ${msg.msg}`, true);
      if (request?.startsWith("build") || request === "arrangement") refresh_set();
      break;
    case "scanned":
      on_scanned(msg);
      break;
    case "uploaded":
      on_uploaded(msg);
      break;
    default:
      log(`unexpected message: ${JSON.stringify(msg)}`, "error");
  }
});

chat.addEventListener("garbled", (e) => log(`unreadable message: ${e.detail.text}`, "error"));

function on_scanned(msg) {
  if (msg.error !== undefined) {
    status("scan-state", `Scan failed: ${msg.error}`, true);
    show_error(msg.error);
    return;
  }
  const tracks = msg.tracks ?? [];
  const rows = tracks.map((t) => {
    const tr = document.createElement("tr");
    for (const v of [t.index, t.name, t.role || "—"]) {
      const td = document.createElement("td");
      td.dir = "auto";
      td.textContent = String(v);
      tr.append(td);
    }
    return tr;
  });
  $("tracks").tBodies[0].replaceChildren(...rows);
  $("tracks").hidden = false;
  status("scan-state", `${tracks.length} track${tracks.length === 1 ? "" : "s"} found.`);
  log(`scanned: ${tracks.length} tracks`, "event");
  plan.set_tracks(tracks.map((t) => ({ index: t.index, name: t.name })));
}

function on_uploaded(msg) {
  if (msg.error !== undefined) {
    status("upload-state", `Upload failed: ${msg.error}`, true);
    show_error(msg.error);
    return;
  }
  status("upload-state", `Uploaded "${msg.name}".`);
  log(`uploaded: ${msg.name}`, "event");
  if (!uploaded.has(msg.name)) {
    uploaded.add(msg.name);
    const opt = document.createElement("option");
    opt.value = msg.name;
    $("fx-names").append(opt);
  }
}

// ---- what the buttons ask for ---------------------------------------------------------------

$("connect-form").addEventListener("submit", (e) => {
  e.preventDefault();
  $("last-error").hidden = true;
  set_state("connecting", `Connecting to ${url}…`);
  chat.connect();
});
$("hello").addEventListener("click", () => request("hello", {}));
$("disconnect").addEventListener("click", () => chat.close());

for (const b of document.querySelectorAll("#builds button")) {
  b.addEventListener("click", () => {
    if (request("build", { kind: b.dataset.kind }, `build ${b.dataset.kind}`)) log(`build: ${b.textContent}`, "event");
  });
}

$("scan").addEventListener("click", () => {
  if (request("scan", {}, "scan")) status("scan-state", "Scanning…");
});

$("fx-file").addEventListener("change", () => {
  const f = $("fx-file").files[0];
  if (f && !$("fx-name").value) $("fx-name").value = f.name.replace(/\.[^.]*$/, "");
});

$("upload-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  const f = $("fx-file").files[0];
  if (!f) return;
  status("upload-state", `Reading ${f.name}…`);
  const data = to_base64(await f.arrayBuffer());
  if (request("upload_fx", { name: $("fx-name").value, filename: f.name, data }, "upload")) {
    status("upload-state", `Uploading ${f.name}…`);
  }
});

$("plan-form").addEventListener("submit", (e) => {
  e.preventDefault();
  if (request("build_arrangement", { plan: plan.plan() }, "arrangement")) {
    status("plan-state", "Sent; waiting for the bridge…");
    log("arrangement: sent", "event");
  }
});

refresh_set();
