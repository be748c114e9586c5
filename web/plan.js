// The arrangement plan editor: sections with their lengths in bars, which track plays in which
// section, and uploaded effects placed at bars. It reads back as the bridge's "plan" object.

export class PlanEditor {
  constructor(doc) {
    this.doc = doc;
    this.sections = doc.getElementById("sections");
    this.grid = doc.getElementById("grid");
    this.hint = doc.getElementById("grid-hint");
    this.fx = doc.getElementById("fx-list");
    this.tracks = [];
    this.playing = new Set(); // "track_index:section_position"
    doc.getElementById("add-section").addEventListener("click", () => {
      this.add_section(8);
      this.sections.lastElementChild.querySelector("input").focus();
    });
    doc.getElementById("add-fx").addEventListener("click", () => {
      this.add_fx("", 1);
      this.fx.lastElementChild.querySelector("input").focus();
    });
    this.add_section(4);
    this.add_section(8);
  }

  add_section(bars) {
    const li = this.el("li");
    const id = `section-bars-${next_id()}`;
    const label = this.el("label", { for: id });
    const input = this.el("input", { id, type: "number", min: "1", step: "1", value: String(bars) });
    input.className = "bars";
    const remove = this.el("button", { type: "button" }, "Remove");
    li.append(label, input, this.doc.createTextNode(" bars "), remove);
    remove.addEventListener("click", () => {
      const at = [...this.sections.children].indexOf(li);
      li.remove();
      this.shift_sections(at);
      this.renumber();
    });
    this.sections.append(li);
    this.renumber();
  }

  // Keeps placements with their sections when one in the middle goes.
  shift_sections(removed) {
    const next = new Set();
    for (const key of this.playing) {
      const [t, s] = key.split(":").map(Number);
      if (s < removed) next.add(`${t}:${s}`);
      else if (s > removed) next.add(`${t}:${s - 1}`);
    }
    this.playing = next;
  }

  renumber() {
    [...this.sections.children].forEach((li, i) => {
      li.querySelector("label").textContent = `Section ${i + 1}`;
      li.querySelector("button").setAttribute("aria-label", `Remove section ${i + 1}`);
    });
    this.draw_grid();
  }

  add_fx(name, bar) {
    const li = this.el("li");
    const nid = `fx-name-${next_id()}`;
    const bid = `fx-bar-${next_id()}`;
    const name_in = this.el("input", { id: nid, type: "text", list: "fx-names", value: name });
    name_in.className = "fx-name";
    const bar_in = this.el("input", { id: bid, type: "number", min: "1", step: "1", value: String(bar) });
    bar_in.className = "fx-bar";
    const remove = this.el("button", { type: "button", "aria-label": "Remove effect" }, "Remove");
    remove.addEventListener("click", () => li.remove());
    li.append(this.el("label", { for: nid }, "Effect"), name_in,
              this.el("label", { for: bid }, "at bar"), bar_in, remove);
    this.fx.append(li);
  }

  // The tracks that a scan found: [{index, name}].
  set_tracks(tracks) {
    this.tracks = tracks;
    this.draw_grid();
  }

  draw_grid() {
    const count = this.sections.children.length;
    this.hint.hidden = this.tracks.length > 0;
    this.grid.hidden = this.tracks.length === 0;
    const head = this.el("tr", {}, this.el("th", { scope: "col" }, "Track"));
    for (let s = 0; s < count; s++) head.append(this.el("th", { scope: "col" }, `Section ${s + 1}`));
    this.grid.tHead.replaceChildren(head);
    const rows = this.tracks.map((t) => {
      const tr = this.el("tr", {}, this.el("th", { scope: "row" }, t.name));
      for (let s = 0; s < count; s++) {
        const key = `${t.index}:${s}`;
        const box = this.el("input", { type: "checkbox", "aria-label": `${t.name} in section ${s + 1}` });
        box.checked = this.playing.has(key);
        box.addEventListener("change", () => {
          if (box.checked) this.playing.add(key);
          else this.playing.delete(key);
        });
        tr.append(this.el("td", {}, box));
      }
      return tr;
    });
    this.grid.tBodies[0].replaceChildren(...rows);
  }

  // The "plan" of a "build_arrangement" message, placements in track order then section order.
  plan() {
    const sections = [...this.sections.querySelectorAll("input.bars")].map((i) => ({
      bars: whole(i.value, 8),
    }));
    const instruments = [];
    for (const t of this.tracks) {
      for (let s = 0; s < sections.length; s++) {
        if (this.playing.has(`${t.index}:${s}`)) instruments.push({ track_index: t.index, section_index: s });
      }
    }
    const fx = [...this.fx.children]
      .map((li) => ({
        name: li.querySelector("input.fx-name").value.trim(),
        bar: whole(li.querySelector("input.fx-bar").value, 1),
      }))
      .filter((f) => f.name !== "");
    return { sections, instruments, fx };
  }

  el(tag, attrs = {}, ...children) {
    const e = this.doc.createElement(tag);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    e.append(...children);
    return e;
  }
}

let ids = 0;
function next_id() {
  return ++ids;
}

function whole(text, fallback) {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) && n >= 1 ? n : fallback;
}
