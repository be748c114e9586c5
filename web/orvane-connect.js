// Reaches the Orvane Demo application from a web page, in every browser.
//
// First a WebSocket straight to the application on ws://127.0.0.1:9011. Some browsers refuse
// that from a page served over HTTPS (Safari blocks it as mixed content; Chrome asks the user
// whether the page may reach this computer's apps, and the attempt waits for the answer). Then
// one button opens the application's own relay page, http://127.0.0.1:9011/connect, in a small
// window (a popup needs the user's click); the relay talks to the application for us, and the
// connection goes on through it with the same events and send(). The relay window ends with this
// page: when it is reloaded, navigates away or closes. When neither way connects, a link starts
// the application and a button tries again.
//
//   const link = new OrvaneConnect({ ui: document.getElementById("orvane") });
//   link.addEventListener("open", () => link.send(JSON.stringify({ token, type: "hello" })));
//   link.addEventListener("message", (e) => console.log(JSON.parse(e.detail.data)));
//   link.connect();
//
// Events (CustomEvent, facts in `detail`):
//   "state"   { state }  connecting | permission | offer-relay | popup-blocked | relaying | open |
//                        lost | unreachable | closed
//                        (permission: the browser asks the user to let the page reach this
//                        computer, and the direct attempt waits for the answer; lost: an open
//                        connection ended without close(), `during` names what was under way:
//                        "build", "upload", "scan", "arrangement" or null)
//   "open"    { via }    "direct" or "relay"
//   "message" { data }   the text of one message from the application
//   "close"   { opened } a connection ended (opened: true), or no way connected (false)

const BRIDGE = "ws://127.0.0.1:9011";

export class OrvaneConnect extends EventTarget {
  // `bridge`: the application's WebSocket address; the relay is served on the same port.
  // `ui`: an element the buttons and the link are put in (none: the page draws its own from
  // the "state" events and calls open_relay() and connect() itself).
  // `direct_wait`: how long the direct WebSocket may take to open, in milliseconds (WebKit can
  // leave a blocked one connecting for ever); `wait`: the same for the relay.
  constructor({ bridge = BRIDGE, ui = null, direct_wait = 3000, wait = 10000 } = {}) {
    super();
    const http = new URL(bridge.replace(/^ws/, "http"));
    this.relay_url = `${http.origin}/connect`;
    this.relay_origin = http.origin;
    this.bridge = bridge;
    this.direct_wait = direct_wait;
    this.wait = wait;
    this.state = "closed";
    this.via = null;
    this.socket = null;
    this.popup = null;
    this.timers = [];
    this.pending = [];  // what each request sent waits for: the answer's "type"s, in order
    this.ui = ui ? draw_ui(ui, this) : null;
    window.addEventListener("message", (e) => this.from_relay(e));
    // The relay window and its chat end with this page (a reload, another address, closing).
    const leave = () => this.state !== "closed" && this.close();
    window.addEventListener("pagehide", leave);
    window.addEventListener("beforeunload", leave);
    watch_permission(this);
  }

  get open() {
    return this.state === "open";
  }

  // Tries the direct WebSocket; when it fails, the relay is offered.
  connect() {
    this.drop();
    this.set_state("connecting");
    let socket;
    try {
      socket = new WebSocket(this.bridge);
    } catch {
      this.set_state("offer-relay");  // some browsers throw at once on mixed content
      return;
    }
    this.socket = socket;
    const give_up = () => {
      if (this.socket !== socket || this.state !== "connecting") return;
      this.drop();
      this.set_state("offer-relay");
    };
    this.timers.push(setTimeout(give_up, this.direct_wait));
    // While the browser asks the user, the attempt waits for the answer: no falling back to the
    // relay under the question.
    if (this.permission?.state === "prompt") this.set_state("permission");
    socket.addEventListener("open", () => {
      clear_timers(this);
      this.opened("direct");
    });
    socket.addEventListener("message", (e) => {
      if (typeof e.data === "string") this.received(e.data);
    });
    socket.addEventListener("close", () => {
      if (this.socket !== socket) return;
      this.socket = null;
      clear_timers(this);
      if (this.state === "open") this.ended(true);
      else this.set_state("offer-relay");
    });
  }

  // Opens the relay window; call it from a click, or browsers block the popup.
  open_relay() {
    this.drop();
    const popup = window.open(this.relay_url, "orvane-relay", "popup,width=480,height=200");
    if (!popup) {
      // Not a sign that the application is away: the browser kept the window from opening.
      this.set_state("popup-blocked");
      return;
    }
    this.popup = popup;
    this.set_state("relaying");
    this.timers.push(setTimeout(() => this.state === "relaying" && this.unreachable(), this.wait));
    this.watch = setInterval(() => popup.closed && this.popup === popup && this.relay_gone(), 500);
  }

  // Sends one message's text; false when not connected.
  send(text) {
    if (!this.open) return false;
    this.pending.push(...awaits(text));
    if (this.via === "direct") this.socket.send(text);
    else this.popup.postMessage(text, this.relay_origin);
    return true;
  }

  close() {
    const was_open = this.open;
    this.drop();
    if (was_open) this.ended(true, true);
    else this.set_state("closed");
  }

  // ---- inside ----------------------------------------------------------------------------

  from_relay(e) {
    // Only the window we opened, at the application's own address, speaks for it.
    if (!this.popup || e.source !== this.popup || e.origin !== this.relay_origin) return;
    const m = e.data;
    if (m === null || typeof m !== "object") return;
    if (m.relay === "there?") {
      e.source.postMessage({ relay: "here" }, this.relay_origin);
    } else if (m.relay === "connected" && this.state === "relaying") {
      clear_timers(this);
      this.opened("relay");
    } else if (m.relay === "message" && typeof m.text === "string" && this.open) {
      this.received(m.text);
    } else if (m.relay === "closed" || m.relay === "refused") {
      this.relay_gone();
    }
  }

  relay_gone() {
    const was_open = this.open;
    this.drop();
    if (was_open) this.ended(true);
    else this.unreachable();
  }

  opened(via) {
    this.via = via;
    this.pending = [];
    this.set_state("open");
    this.emit("open", { via });
  }

  received(text) {
    let type = null;
    try {
      type = JSON.parse(text).type;
    } catch {}
    const i = this.pending.findIndex((p) => p.answers.includes(type));
    if (i >= 0) this.pending.splice(i, 1);
    this.emit("message", { data: text });
  }

  // `opened`: an open connection ended. By close() it is "closed"; otherwise it was lost, and
  // what was under way is named.
  ended(opened, asked = false) {
    this.via = null;
    const during = this.pending[0]?.what ?? null;
    this.pending = [];
    if (!opened) this.set_state("unreachable");
    else if (asked) this.set_state("closed");
    else this.set_state("lost", { during });
    this.emit("close", { opened });
  }

  unreachable() {
    this.drop();
    this.ended(false);
  }

  // Lets go of the socket, the relay window and the timers, quietly.
  drop() {
    clear_timers(this);
    clearInterval(this.watch);
    if (this.socket) {
      const s = this.socket;
      this.socket = null;
      s.close();
    }
    if (this.popup) {
      const p = this.popup;
      this.popup = null;
      if (!p.closed) {
        p.postMessage({ relay: "close" }, this.relay_origin);
        p.close();
      }
    }
    this.via = null;
  }

  set_state(state, facts = {}) {
    this.state = state;
    if (this.ui) this.ui.show(state, facts);
    this.emit("state", { state, ...facts });
  }

  emit(name, detail) {
    this.dispatchEvent(new CustomEvent(name, { detail }));
  }
}

// The answers that end what a chat message asks for, as the application sends them.
const ASKS = {
  build: { what: "build", answers: ["done", "error"] },
  build_arrangement: { what: "arrangement", answers: ["done", "error"] },
  upload_fx: { what: "upload", answers: ["uploaded", "error"] },
  scan: { what: "scan", answers: ["scanned", "error"] },
};

function awaits(text) {
  try {
    const ask = ASKS[JSON.parse(text).type];
    return ask ? [ask] : [];
  } catch {
    return [];
  }
}

// Chrome asks the user before a public page may reach this computer ("loopback-network"). Where
// the browser can tell, the library follows the answer: an Allow given after the direct attempt
// fell back connects again by itself.
async function watch_permission(link) {
  try {
    const status = await navigator.permissions.query({ name: "loopback-network" });
    link.permission = status;
    if (status.state === "prompt" && link.state === "connecting") link.set_state("permission");
    status.addEventListener("change", () => {
      if (status.state === "granted" && ["offer-relay", "unreachable", "popup-blocked"].includes(link.state)) {
        link.connect();
      } else if (status.state !== "prompt" && link.state === "permission") {
        link.set_state("connecting");
      }
    });
  } catch {
    // A browser without this question (Firefox, Safari): nothing to follow.
  }
}

function clear_timers(link) {
  for (const t of link.timers) clearTimeout(t);
  link.timers = [];
}

// What the user is told in each state, with the one thing to do about it.
function draw_ui(root, link) {
  const doc = root.ownerDocument;
  const part = (html) => {
    const p = doc.createElement("p");
    p.hidden = true;
    p.innerHTML = html;
    root.append(p);
    return p;
  };
  const permission = part(
    '<span class="orvane-permission">Your browser is asking whether this page may connect to apps ' +
      "on this computer. Choose Allow to reach Orvane Demo.</span>",
  );
  const relay = part(
    'This page could not reach Orvane Demo directly. ' +
      '<button type="button" class="orvane-relay-button">Connect through Orvane Demo</button>',
  );
  const blocked = part(
    '<span class="orvane-popup-blocked">Your browser blocked the Orvane Demo window: allow ' +
      "pop-ups for this site, or click Connect.</span> " +
      '<button type="button" class="orvane-relay-button">Connect</button>',
  );
  const lost = part(
    '<span class="orvane-lost-text"></span> ' +
      '<button type="button" class="orvane-reconnect">Reconnect</button>',
  );
  const start = part(
    'Orvane Demo did not answer; it may not be running on this computer. ' +
      '<a class="orvane-start-link" href="orvane-demo://start">Start Orvane Demo</a>, then ' +
      '<button type="button" class="orvane-retry">Try again</button>',
  );
  relay.querySelector("button").addEventListener("click", () => link.open_relay());
  blocked.querySelector("button").addEventListener("click", () => link.open_relay());
  lost.querySelector("button").addEventListener("click", () => link.connect());
  start.querySelector("button").addEventListener("click", () => link.connect());
  const LOST = {
    build: "The connection to Orvane Demo ended during the build; the build may not have finished.",
    arrangement:
      "The connection to Orvane Demo ended during the arrangement; it may not have finished.",
    upload: "The connection to Orvane Demo ended during the upload; the sample may not have been stored.",
    scan: "The connection to Orvane Demo ended during the scan.",
  };
  return {
    show(state, facts) {
      permission.hidden = state !== "permission";
      relay.hidden = state !== "offer-relay";
      blocked.hidden = state !== "popup-blocked";
      lost.hidden = state !== "lost";
      start.hidden = state !== "unreachable";
      if (state === "lost") {
        lost.querySelector("span").textContent =
          LOST[facts.during] ?? "The connection to Orvane Demo ended.";
      }
    },
  };
}
