// The picture of the simulated set: its arrangement as a timeline, tracks as rows in their
// colours, bars as columns, clips as blocks, and each track's devices beside its name.

const MIN_BARS = 8;

export function hex_colour(n) {
  return typeof n === "number" && n >= 0 ? `#${(n & 0xffffff).toString(16).padStart(6, "0")}` : "";
}

// The view's tracks in a shape the drawing needs: {name, type, colour, devices, clips} with
// clips as {bar, bars, label}; bar counts from 1, bars is the length in bars (clip lengths come
// in beats). The master track follows when it holds devices.
export function tracks_of(state) {
  const num = state.signature_num > 0 ? state.signature_num : 4;
  const per_bar = (num * 4) / (state.signature_den > 0 ? state.signature_den : 4);
  const track = (t, i) => ({
    name: t.name || `Track ${i + 1}`,
    type: t.type ?? "",
    colour: hex_colour(t.color),
    devices: (t.devices ?? []).map((d) => (typeof d === "string" ? d : d?.name ?? "?")),
    clips: (t.arrangement_clips ?? []).map((c) => ({
      bar: c.start_bar ?? 1,
      bars: (c.length ?? per_bar) / per_bar,
      label: clip_label(c),
    })),
  });
  const tracks = (state.tracks ?? []).map(track);
  const master = state.master_track;
  if (master?.devices?.length) tracks.push({ ...track(master, 0), name: "Master", master: true });
  return tracks;
}

function clip_label(c) {
  const file = c.file_path ? c.file_path.split(/[\\/]/).pop() : c.name || "MIDI";
  return c.pitch ? `${file} (${c.pitch > 0 ? "+" : ""}${c.pitch} st)` : file;
}

export function draw_timeline(root, state) {
  const doc = root.ownerDocument;
  const tracks = tracks_of(state);
  const end = Math.max(MIN_BARS, ...tracks.flatMap((t) => t.clips.map((c) => Math.ceil(c.bar + c.bars - 1))));
  const el = (tag, cls, text) => {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };

  const grid = el("div", "tl");
  grid.style.setProperty("--bars", end);
  grid.setAttribute("role", "table");
  grid.setAttribute("aria-label", "Arrangement timeline");

  const head = el("div", "tl-row tl-head");
  head.setAttribute("role", "row");
  const corner = el("div", "tl-name", "Track");
  corner.setAttribute("role", "columnheader");
  head.append(corner);
  const ruler = el("div", "tl-lane");
  for (let b = 1; b <= end; b++) ruler.append(el("span", "tl-bar", String(b)));
  ruler.setAttribute("role", "columnheader");
  ruler.setAttribute("aria-label", `Bars 1 to ${end}`);
  head.append(ruler);
  grid.append(head);

  for (const t of tracks) {
    const row = el("div", t.master ? "tl-row tl-master" : "tl-row tl-track");
    row.setAttribute("role", "row");
    row.dataset.name = t.name;
    if (t.colour) row.style.setProperty("--colour", t.colour);
    const name = el("div", "tl-name");
    name.setAttribute("role", "rowheader");
    name.append(el("span", "tl-swatch"), el("strong", "", t.name));
    if (t.type) name.append(el("span", "tl-type", ` ${t.type}`));
    if (t.devices.length) name.append(el("span", "tl-devices", t.devices.join(" › ")));
    const lane = el("div", "tl-lane");
    lane.setAttribute("role", "cell");
    lane.setAttribute("aria-label", t.clips.length ? t.clips.map((c) => `${c.label} at bar ${c.bar}`).join(", ") : "no clips");
    for (const c of t.clips) {
      const block = el("div", "tl-clip", c.label);
      block.dataset.bar = String(c.bar);
      block.style.left = `${((c.bar - 1) / end) * 100}%`;
      block.style.width = `${(c.bars / end) * 100}%`;
      block.title = `${c.label}, bar ${c.bar}, ${+c.bars.toFixed(2)} bars`;
      lane.append(block);
    }
    row.append(name, lane);
    grid.append(row);
  }
  root.replaceChildren(grid);
  return tracks.filter((t) => !t.master).length;
}
