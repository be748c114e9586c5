// Reaches the Orvane Demo application from a web page, in every browser.
//
// First a WebSocket straight to the application on ws://127.0.0.1:9011. Some browsers refuse
// that from a page served over HTTPS (Safari blocks it as mixed content; Chrome may ask for, and
// be denied, access to the local network). Then one button opens the application's own relay
// page, http://127.0.0.1:9011/connect, in a small window (a popup needs the user's click); the
// relay talks to the application for us, and the connection goes on through it with the same
// events and send(). When neither way connects, a link starts the application and a button
// tries again.
//
//   const link = new OrvaneConnect({ ui: document.getElementById("orvane") });
//   link.addEventListener("open", () => link.send(JSON.stringify({ token, type: "hello" })));
//   link.addEventListener("message", (e) => console.log(JSON.parse(e.detail.data)));
//   link.connect();
//
// Events (CustomEvent, facts in `detail`):
//   "state"   { state }  connecting | offer-relay | relaying | open | unreachable | closed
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
    this.ui = ui ? draw_ui(ui, this) : null;
    window.addEventListener("message", (e) => this.from_relay(e));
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
    socket.addEventListener("open", () => {
      clear_timers(this);
      this.opened("direct");
    });
    socket.addEventListener("message", (e) => {
      if (typeof e.data === "string") this.emit("message", { data: e.data });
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
      this.unreachable();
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
    if (this.via === "direct") this.socket.send(text);
    else this.popup.postMessage(text, this.relay_origin);
    return true;
  }

  close() {
    const was_open = this.open;
    this.drop();
    if (was_open) this.ended(true);
    else this.set_state("closed");
  }

  // ---- inside ----------------------------------------------------------------------------

  from_relay(e) {
    // Only the window we opened, at the application's own address, speaks for it.
    if (!this.popup || e.source !== this.popup || e.origin !== this.relay_origin) return;
    const m = e.data;
    if (m === null || typeof m !== "object") return;
    if (m.relay === "connected" && this.state === "relaying") {
      clear_timers(this);
      this.opened("relay");
    } else if (m.relay === "message" && typeof m.text === "string" && this.open) {
      this.emit("message", { data: m.text });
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
    this.set_state("open");
    this.emit("open", { via });
  }

  ended(opened) {
    this.via = null;
    this.set_state(opened ? "closed" : "unreachable");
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

  set_state(state) {
    this.state = state;
    if (this.ui) this.ui.show(state);
    this.emit("state", { state });
  }

  emit(name, detail) {
    this.dispatchEvent(new CustomEvent(name, { detail }));
  }
}

function clear_timers(link) {
  for (const t of link.timers) clearTimeout(t);
  link.timers = [];
}

// The button that opens the relay, and the link that starts the application with a retry.
function draw_ui(root, link) {
  const doc = root.ownerDocument;
  const part = (html) => {
    const p = doc.createElement("p");
    p.hidden = true;
    p.innerHTML = html;
    root.append(p);
    return p;
  };
  const relay = part(
    'This page could not reach Orvane Demo directly. ' +
      '<button type="button" class="orvane-relay-button">Connect through Orvane Demo</button>',
  );
  const start = part(
    'Orvane Demo did not answer; it may not be running on this computer. ' +
      '<a class="orvane-start-link" href="orvane-demo://start">Start Orvane Demo</a>, then ' +
      '<button type="button" class="orvane-retry">Try again</button>',
  );
  relay.querySelector("button").addEventListener("click", () => link.open_relay());
  start.querySelector("button").addEventListener("click", () => link.connect());
  return {
    show(state) {
      relay.hidden = state !== "offer-relay";
      start.hidden = state !== "unreachable";
    },
  };
}
