// The chat side of the bridge's protocol: one JSON object per text frame, every message from
// the page carrying the token. The bridge answers each request with exactly one closing
// message ("ready", "scanned", "uploaded", "done" or "error") and serves requests in order,
// so a queue of what we asked tells which request an answer closes.

const CLOSING = new Set(["ready", "scanned", "uploaded", "done", "error"]);

// `link` is an OrvaneConnect: the direct WebSocket or the relay, the same to us.
export class Chat extends EventTarget {
  constructor(link) {
    super();
    this.link = link;
    this.pending = [];
    link.addEventListener("open", (e) => this.emit("open", e.detail));
    link.addEventListener("message", (e) => this.receive(e.detail.data));
    link.addEventListener("close", (e) => {
      const lost = this.pending;
      this.pending = [];
      this.emit("close", { opened: e.detail.opened, lost });
    });
  }

  get open() {
    return this.link.open;
  }

  connect() {
    this.pending = [];
    this.link.connect();
  }

  close() {
    this.pending = [];
    this.link.close();
  }

  // Sends {"token", "type", ...fields}; `what` names the request for whoever gets its answer.
  send(token, type, fields = {}, what = type) {
    if (!this.link.send(JSON.stringify({ token, type, ...fields }))) return false;
    this.pending.push(what);
    return true;
  }

  receive(text) {
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      this.emit("garbled", { text });
      return;
    }
    if (msg === null || typeof msg !== "object") {
      this.emit("garbled", { text });
      return;
    }
    const request = CLOSING.has(msg.type) ? this.pending.shift() ?? null : this.pending[0] ?? null;
    this.emit("message", { msg, request });
  }

  emit(name, detail) {
    this.dispatchEvent(new CustomEvent(name, { detail }));
  }
}

// Base64 of a byte buffer, in slices so large samples do not overflow the argument list.
export function to_base64(buffer) {
  const bytes = new Uint8Array(buffer);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}
