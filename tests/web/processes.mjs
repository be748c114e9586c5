// What the browser tests share: the programs they start, kept to be ended at the end, and waits
// that end on what they wait for.

import { spawn } from "node:child_process";
import net from "node:net";

// Every wait ends on what it waits for; the limit only stops a hung product or browser. It is
// generous: a build of the hip-hop beat takes about 3 s here, many times that under ASan on a
// busy 2-core machine.
export const WAIT = 60000;

const children = [];

// Starts a program in the built programs' folder, its standard output and error gathered as
// lines in `lines`.
export function start(program, args, env = {}, cwd = process.env.ORVANE_BIN_DIR) {
  const child = spawn(program, args, { cwd, env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  const out = { child, lines: [] };
  let partial = "";
  const take = (chunk) => {
    partial += chunk.toString("utf8");
    const parts = partial.split("\n");
    partial = parts.pop();
    out.lines.push(...parts);
  };
  child.stdout.on("data", take);
  child.stderr.on("data", take);
  children.push(child);
  return out;
}

// Ends every program started.
export function stop_all() {
  for (const c of children) c.kill("SIGTERM");
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, ok, limit = WAIT) {
  const end = Date.now() + limit;
  while (Date.now() < end) {
    if (await ok()) return;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

export function port_open(port, host = "127.0.0.1") {
  return new Promise((resolve) => {
    const s = net.connect(port, host);
    s.once("connect", () => (s.destroy(), resolve(true)));
    s.once("error", () => resolve(false));
  });
}
