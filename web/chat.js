// The chat side of the bridge's protocol: one JSON object per text frame, every message from
// the page carrying the token. The bridge answers each request with exactly one closing
// message ("ready", "scanned", "uploaded", "done" or "error") and serves requests in order,
// so a queue of what we asked tells which request an answer closes.

const CLOSING = new Set(["ready", "scanned", "uploaded", "done", "error"]);

export class Chat extends EventTarget {
  constructor(url) {
    super();
    this.url = url;
    this.socket = null;
    this.pending = [];
  }

  get open() {
    return this.socket !== null && this.socket.readyState === WebSocket.OPEN;
  }

  connect() {
    this.close();
    const socket = new WebSocket(this.url);
    let opened = false;
    this.socket = socket;
    socket.addEventListener("open", () => {
      opened = true;
      this.emit("open", {});
    });
    socket.addEventListener("message", (e) => this.receive(e.data));
    // A refused handshake (an Origin the bridge does not allow, for one) reaches a page only as
    // a close before "open": browsers hide the HTTP status from scripts.
    socket.addEventListener("close", (e) => {
      if (this.socket !== socket) return;
      this.socket = null;
      const lost = this.pending;
      this.pending = [];
      this.emit("close", { opened, code: e.code, lost });
    });
  }

  close() {
    if (this.socket) {
      const s = this.socket;
      this.socket = null;
      this.pending = [];
      s.close();
      this.emit("close", { opened: true, code: 1000, lost: [] });
    }
  }

  // Sends {"token", "type", ...fields}; `what` names the request for whoever gets its answer.
  send(token, type, fields = {}, what = type) {
    if (!this.open) return false;
    this.socket.send(JSON.stringify({ token, type, ...fields }));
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
