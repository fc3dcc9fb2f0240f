// The monitor page. The script keeps to what every current browser has
// (EventSource, canvas 2D, fetch); nothing is loaded from anywhere else.
#include "monitor/monitor_page.h"

namespace dalvo::monitor {
namespace {

// The raw literal runs to the first `)page"`, so the script may hold quotes and backslashes as
// they are but never that sequence. The "/" handler sends a Content-Security-Policy that allows
// inline script and style and same-origin connections only: a script, style sheet or font moved to
// a URL of its own would be blocked, and the form works because apply() cancels the native submit
// and posts with fetch. While frozen, frame() drops the messages it takes; drawMessage() joins two
// samples only when their indices are consecutive, so after unfreezing no line crosses the hole.
// At 500 samples/s, beats 400 samples apart give 0.8 s, shown as 75 bpm.
constexpr std::string_view page = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>dalvo monitor</title>
<style>
  :root { color-scheme: dark; }
  body { margin: 0; background: #000; color: #ddd; font: 15px/1.4 system-ui, sans-serif; }
  header { display: flex; align-items: center; gap: 1.5em; padding: 0.4em 1em; background: #111; }
  h1 { font-size: 1em; margin: 0; color: #888; font-weight: normal; }
  .vital { display: flex; align-items: baseline; gap: 0.3em; }
  #hr { font-size: 2.6em; color: #3f3; font-variant-numeric: tabular-nums; min-width: 2.2em; text-align: right; }
  .unit { color: #3f3; }
  #rhythm { font-size: 1.2em; color: #3f3; }
  #alarm { margin-left: auto; padding: 0.3em 1em; font-weight: bold; font-size: 1.2em;
           background: #c00; color: #fff; border-radius: 4px; }
  #alarm[hidden] { display: none; }
  #alarm.warning { background: #c80; color: #000; }
  #screen { position: relative; }
  canvas { display: block; width: 100%; background: #000; }
  #beats { font-family: monospace; color: #888; padding: 0 1em; min-height: 1.4em; overflow: hidden;
           white-space: nowrap; }
  form, .limits, .view { display: flex; flex-wrap: wrap; gap: 0.8em 1.4em; align-items: end; padding: 0.6em 1em; }
  fieldset { border: 1px solid #333; margin: 0.4em 1em; padding: 0.2em 0; }
  legend { color: #999; padding: 0 0.4em; margin-left: 0.6em; }
  label { display: flex; flex-direction: column; font-size: 0.85em; color: #aaa; gap: 0.2em; }
  label[hidden] { display: none; }
  input, select, button { font: inherit; background: #1a1a1a; color: #eee; border: 1px solid #555;
                          border-radius: 3px; padding: 0.25em 0.4em; }
  input[type=number] { width: 6em; }
  button { cursor: pointer; }
  button[aria-pressed=true] { background: #335; }
  :focus-visible { outline: 2px solid #6af; outline-offset: 1px; }
  #message { padding: 0 1em; min-height: 1.4em; color: #f77; }
  #message.ok { color: #7c7; }
  #ruler { height: 6px; background: #3f3; align-self: center; }
</style>
</head>
<body>
<header>
  <h1>dalvo monitor</h1>
  <div class="vital"><span id="hr" aria-label="heart rate" aria-live="polite">--</span><span class="unit">bpm</span></div>
  <div id="rhythm" aria-live="polite">&nbsp;</div>
  <div id="alarm" role="alert" hidden></div>
</header>
<div id="screen"><canvas id="trace" aria-label="ECG sweep" role="img"></canvas></div>
<div id="beats" aria-label="recent beats"></div>
<fieldset>
  <legend>Signal (applies at the next beat)</legend>
  <form id="settings" novalidate>
    <label>Heart rate (bpm)<input id="set-hr" name="hr" type="number" min="10" max="200" step="any"></label>
    <label>Rhythm<select id="set-rhythm" name="rhythm"></select></label>
    <label>PVC probability<input id="set-pvc" name="pvc" type="number" min="0" max="1" step="any"></label>
    <label>PAC probability<input id="set-pac" name="pac" type="number" min="0" max="1" step="any"></label>
    <label>Noise (mV)<input id="set-noise" name="noise" type="number" min="0" max="1" step="any"></label>
    <label>SNR (dB, empty: off)<input id="set-snr" name="snr" type="number" step="any"></label>
    <label id="bbb-field" hidden>Bundle-branch block<select id="set-bbb" name="bbb" disabled>
      <option value="">None</option><option value="left">Left</option><option value="right">Right</option>
    </select></label>
    <button id="apply" type="submit">Apply</button>
  </form>
</fieldset>
<div id="message" role="status" aria-live="polite"></div>
<fieldset>
  <legend>Alarms and view</legend>
  <div class="limits">
    <label>Alarm below (bpm)<input id="hr-low" type="number" min="0" max="300" value="50"></label>
    <label>Alarm above (bpm)<input id="hr-high" type="number" min="0" max="300" value="120"></label>
    <label>Lead<select id="lead"></select></label>
    <button id="layout" type="button" aria-pressed="false" disabled>12 leads</button>
    <button id="freeze" type="button" aria-pressed="false">Freeze</button>
  </div>
</fieldset>
<fieldset>
  <legend>Screen size (for true millimetres)</legend>
  <div class="view">
    <div id="ruler" aria-hidden="true"></div>
    <label>The green bar measures (mm)<input id="ruler-mm" type="number" min="10" max="200" step="any" value="50"></label>
    <button id="ruler-reset" type="button">Reset</button>
  </div>
</fieldset>
<script>
"use strict";
(function () {
  // CSS pixels per millimetre of the screen. A browser cannot know the
  // screen's true size: 96 CSS pixels to the inch until the user measures
  // the 50 mm bar with a ruler and types what it measures; kept per browser.
  const CSS_MM = 96 / 25.4;
  let MM = Number(localStorage.getItem("dalvo.pxPerMm")) || CSS_MM;
  const SPEED = 25, GAIN = 10;      // mm/s, mm/mV
  const CAL_W = 10;                 // mm left of each sweep for the calibration mark
  const ERASE = 6;                  // mm of erase bar ahead of the trace
  const TWELVE = ["I", "aVR", "V1", "V4", "II", "aVL", "V2", "V5", "III", "aVF", "V3", "V6"];
  // The rhythms the tool knows, from /api/choices: by name (as the settings
  // take them) and by label (as the stream carries them).
  const rhythms = { byName: {}, byLabel: {} };
  const LABEL_COLOURS = { N: "#3f3", V: "#f55", A: "#fd4", L: "#6cf", R: "#c9f", j: "#9f9", E: "#f9a" };
  const $ = (id) => document.getElementById(id);
  const canvas = $("trace"), ctx = canvas.getContext("2d");

  const state = {
    rate: 0, leads: [], lead: null, twelve: false, frozen: false,
    next: null,          // the index the next sample should have
    pending: [],         // messages not drawn yet
    cells: [], last: {}, // where each cell's trace stands
    lastBeat: null, rr: [], lastSample: 0, vRun: [], rhythm: "N",
    settings: {},
  };
  // What a benchmark or a test reads.
  const stats = window.dalvoMonitor = { latencies: [], messages: 0, missed: 0, drawn: 0 };

  function layoutCells() {
    const dpr = window.devicePixelRatio || 1;
    const width = canvas.clientWidth;
    const rows = state.twelve ? 3 : 1, cols = state.twelve ? 4 : 1;
    const rowMm = state.twelve ? 26 : 34;
    const height = Math.round(rows * rowMm * MM);
    canvas.style.height = height + "px";
    canvas.width = Math.round(width * dpr);
    canvas.height = Math.round(height * dpr);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.fillStyle = "#000";
    ctx.fillRect(0, 0, width, height);
    const names = state.twelve ? TWELVE.filter((n) => state.leads.includes(n)) : [state.lead];
    state.cells = names.map((name, i) => {
      const w = width / cols, h = height / rows;
      const x = (i % cols) * w, y = Math.floor(i / cols) * h;
      return { name, index: state.leads.indexOf(name), x, y, w, h,
               sweepX: x + CAL_W * MM, sweepW: w - CAL_W * MM - 2, base: y + h * 0.62 };
    });
    state.last = {};
    state.cells.forEach(drawFrame);
  }

  function drawFrame(cell) {
    ctx.strokeStyle = "#3f3";
    ctx.lineWidth = 1.5;
    ctx.beginPath();  // 1 mV calibration pulse, 0.2 s wide
    const x = cell.x + 2 * MM, b = cell.base, top = b - GAIN * MM;
    ctx.moveTo(x, b); ctx.lineTo(x + 1 * MM, b); ctx.lineTo(x + 1 * MM, top);
    ctx.lineTo(x + 6 * MM, top); ctx.lineTo(x + 6 * MM, b); ctx.lineTo(x + 7 * MM, b);
    ctx.stroke();
    ctx.fillStyle = "#8c8";
    ctx.font = "12px system-ui, sans-serif";
    ctx.fillText(cell.name, cell.x + 2 * MM, cell.y + 14);
  }

  function xOf(cell, index) {
    const mm = (index / state.rate) * SPEED;
    return cell.sweepX + (mm * MM) % cell.sweepW;
  }
  function yOf(cell, mv) {
    const y = cell.base - mv * GAIN * MM;
    return Math.max(cell.y + 1, Math.min(cell.y + cell.h - 16, y));
  }

  function erase(cell, x0, x1) {
    ctx.fillStyle = "#000";
    const end = cell.sweepX + cell.sweepW;
    if (x1 <= end) {
      ctx.fillRect(x0, cell.y, x1 - x0, cell.h);
    } else {
      ctx.fillRect(x0, cell.y, end - x0 + 1, cell.h);
      ctx.fillRect(cell.sweepX, cell.y, x1 - end, cell.h);
    }
  }

  function drawMessage(m) {
    const n = m.samples[0].length;
    for (const cell of state.cells) {
      const lead = m.samples[cell.index];
      if (!lead) continue;
      let last = state.last[cell.name];
      const xEnd = xOf(cell, m.start + n - 1);
      erase(cell, xEnd + 0.5, xEnd + ERASE * MM);
      ctx.strokeStyle = "#3f3";
      ctx.lineWidth = 1.5;
      ctx.beginPath();
      for (let i = 0; i < n; i++) {
        const x = xOf(cell, m.start + i), y = yOf(cell, lead[i]);
        if (last && last.index === m.start + i - 1 && x >= last.x) {
          ctx.moveTo(last.x, last.y);
          ctx.lineTo(x, y);
        }
        last = { index: m.start + i, x, y };
      }
      ctx.stroke();
      state.last[cell.name] = last;
      for (const beat of m.beats) {
        ctx.fillStyle = LABEL_COLOURS[beat.label] || "#ccc";
        ctx.font = "bold 13px system-ui, sans-serif";
        ctx.fillText(beat.label, xOf(cell, beat.sample) - 4, cell.y + cell.h - 3);
      }
    }
    const now = performance.timeOrigin + performance.now();
    stats.latencies.push(now - (m.t_ms + (n - 1) * 1000 / m.rate));
    if (stats.latencies.length > 5000) stats.latencies.splice(0, 1000);
    stats.drawn++;
  }

  function frame() {
    const messages = state.pending;
    state.pending = [];
    if (!state.frozen) messages.forEach(drawMessage);
    requestAnimationFrame(frame);
  }

  // The heart rate as a monitor shows it: the mean of the last eight beat
  // intervals, updated at every beat.
  function onBeat(beat) {
    if (state.lastBeat !== null && beat.sample > state.lastBeat.sample) {
      state.rr.push((beat.sample - state.lastBeat.sample) / state.rate);
      if (state.rr.length > 8) state.rr.shift();
      const mean = state.rr.reduce((a, b) => a + b, 0) / state.rr.length;
      $("hr").textContent = String(Math.round(60 / mean));
    }
    // The V beats in a row so far; three tell a run, so no more are kept.
    state.vRun = beat.label === "V" ? state.vRun.concat([beat]).slice(-3) : [];
    state.lastBeat = beat;
    const list = $("beats");
    list.textContent = (list.textContent + " " + beat.label).slice(-120);
    checkAlarms();
  }

  function checkAlarms() {
    const banner = $("alarm");
    let text = "", warning = false;
    const since = state.lastBeat ? (state.lastSample - state.lastBeat.sample) / state.rate : 0;
    const hr = Number($("hr").textContent);
    const low = Number($("hr-low").value), high = Number($("hr-high").value);
    const run = state.vRun;
    const rhythmAlarm = (rhythms.byLabel[state.rhythm] || {}).alarm;
    if (state.rate && since > 5) {
      text = "ASYSTOLE";
    } else if (rhythmAlarm) {
      text = rhythmAlarm;
    } else if (run.length >= 3 && (run[run.length - 1].sample - run[run.length - 3].sample) / state.rate < 1.2) {
      text = "V-TACH";
    } else if (Number.isFinite(hr) && $("hr").textContent !== "--" && hr > high) {
      text = "HR HIGH " + hr + " > " + high; warning = true;
    } else if (Number.isFinite(hr) && $("hr").textContent !== "--" && hr < low) {
      text = "HR LOW " + hr + " < " + low; warning = true;
    }
    banner.hidden = text === "";
    banner.textContent = text;
    banner.classList.toggle("warning", warning);
  }

  function onLeads(leads) {
    state.leads = leads;
    const select = $("lead");
    select.textContent = "";
    for (const name of leads) select.add(new Option(name, name));
    state.lead = leads.includes("II") ? "II" : leads[0];
    select.value = state.lead;
    const twelve = TWELVE.every((n) => leads.includes(n));
    $("layout").disabled = !twelve;
    if (!twelve) state.twelve = false;
    layoutCells();
  }

  function onMessage(event) {
    const m = JSON.parse(event.data);
    stats.messages++;
    if (m.missed) stats.missed += m.missed;
    if (m.rate !== state.rate || m.leads.join() !== state.leads.join()) {
      state.rate = m.rate;
      onLeads(m.leads);
    }
    if (state.next !== null && m.start !== state.next) {
      state.lastBeat = null;  // a gap: no interval across it
      state.rr = [];
    }
    state.next = m.start + m.samples[0].length;
    state.lastSample = state.next - 1;
    state.rhythm = m.rhythm;
    $("rhythm").textContent = (rhythms.byLabel[m.rhythm] || {}).title || m.rhythm;
    m.beats.forEach(onBeat);
    if (m.beats.length === 0) checkAlarms();
    state.pending.push(m);
  }

  // The rhythm a setting's episodes give from now on, when one alone: "af"
  // for "af:30"; "sinus" when none; "" for several in turn.
  function rhythmNameOf(episodes) {
    if (episodes === null) return "sinus";
    const one = /^([^:,]+):[^,]*$/.exec(episodes);
    return one && rhythms.byName[one[1]] ? one[1] : "";
  }

  // "Second-degree AV block" of "Second-degree AV block, Mobitz I" and "..., Mobitz II".
  function sharedTitle(a, b) {
    const cut = a.lastIndexOf(", ");
    return cut > 0 && b.startsWith(a.slice(0, cut + 2)) ? a.slice(0, cut) : b;
  }

  function showChoices(choices) {
    const select = $("set-rhythm");
    select.textContent = "";
    for (const r of choices.rhythms) {
      rhythms.byName[r.name] = r;
      // Rhythms that share a label (BII: Mobitz I and II) are shown by the
      // part of their titles they share, as the stream tells only the label.
      const known = rhythms.byLabel[r.label];
      rhythms.byLabel[r.label] = known && known.name !== r.name
          ? Object.assign({}, r, { title: sharedTitle(known.title, r.title) })
          : r;
      const option = new Option(r.title, r.name);
      if (r.needs_leads) option.title = "with the heart's leads only (--leads)";
      select.add(option);
    }
  }

  function showSettings(s) {
    state.settings = s;
    $("set-hr").value = s.hr;
    const select = $("set-rhythm"), name = rhythmNameOf(s.rhythm);
    const several = select.querySelector("option[value='']");
    if (name === "" && !several) select.add(new Option("Episodes as started", ""));
    if (name !== "" && several) several.remove();
    // A rhythm only the heart's leads can have is offered once the stream has them.
    for (const option of select.options) {
      const r = rhythms.byName[option.value];
      option.disabled = Boolean(r && r.needs_leads && s.leads === null);
    }
    select.value = name;
    $("set-pvc").value = s.pvc === null ? 0 : s.pvc;
    $("set-pac").value = s.pac === null ? 0 : s.pac;
    $("set-noise").value = s.noise;
    $("set-snr").value = s.snr === null ? "" : s.snr;
    // A block shapes the heart of leads only: the classic model has no control for it.
    const heart = s.leads !== null;
    $("bbb-field").hidden = !heart;
    $("set-bbb").disabled = !heart;
    $("set-bbb").value = s.bbb === null ? "" : s.bbb;
  }

  // The fields that differ from the settings in force, as the server takes them.
  function changes() {
    const s = state.settings, out = {};
    const number = (id) => $(id).value.trim();
    if (number("set-hr") !== String(s.hr)) out.hr = number("set-hr");
    // A rhythm chosen lasts from the next beat on: its one episode's length
    // is that of the first stretch, and the last episode goes on.
    const rhythm = $("set-rhythm").value;
    if (rhythm !== "" && rhythm !== rhythmNameOf(s.rhythm)) out.rhythm = rhythm + ":1";
    for (const name of ["pvc", "pac"]) {
      const v = number("set-" + name), now = s[name] === null ? "0" : String(s[name]);
      if (v !== now) out[name] = v === "" || Number(v) === 0 ? null : v;
    }
    if (number("set-noise") !== String(s.noise)) out.noise = number("set-noise");
    const snr = number("set-snr"), snrNow = s.snr === null ? "" : String(s.snr);
    if (snr !== snrNow) out.snr = snr === "" ? null : snr;
    const bbb = $("set-bbb").value, bbbNow = s.bbb === null ? "" : s.bbb;
    if (!$("set-bbb").disabled && bbb !== bbbNow) out.bbb = bbb === "" ? null : bbb;
    return out;
  }

  async function apply(event) {
    event.preventDefault();
    const message = $("message");
    const body = changes();
    if (Object.keys(body).length === 0) {
      message.className = "ok";
      message.textContent = "Nothing to change.";
      return;
    }
    try {
      const res = await fetch("/api/settings", {
        method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
      const answer = await res.json();
      if (res.ok) {
        showSettings(answer);
        message.className = "ok";
        message.textContent = "Applied at the next beat: " + Object.keys(body).join(", ") + ".";
      } else {
        message.className = "";
        message.textContent = answer.error || ("refused (" + res.status + ")");
      }
    } catch (e) {
      message.className = "";
      message.textContent = "The monitor cannot be reached.";
    }
  }

  $("settings").addEventListener("submit", apply);
  $("freeze").addEventListener("click", () => {
    state.frozen = !state.frozen;
    $("freeze").setAttribute("aria-pressed", String(state.frozen));
    $("freeze").textContent = state.frozen ? "Unfreeze" : "Freeze";
  });
  $("layout").addEventListener("click", () => {
    state.twelve = !state.twelve;
    $("layout").setAttribute("aria-pressed", String(state.twelve));
    layoutCells();
  });
  $("lead").addEventListener("change", () => { state.lead = $("lead").value; layoutCells(); });
  for (const id of ["hr-low", "hr-high"]) $(id).addEventListener("input", checkAlarms);
  window.addEventListener("resize", () => { if (state.rate) layoutCells(); });

  function showRuler() {
    $("ruler").style.width = (50 * MM) + "px";
    if (state.rate) layoutCells();
  }
  $("ruler-mm").addEventListener("change", () => {
    const measured = Number($("ruler-mm").value);
    if (!(measured >= 10 && measured <= 200)) return;
    MM = MM * 50 / measured;
    localStorage.setItem("dalvo.pxPerMm", String(MM));
    $("ruler-mm").value = 50;
    showRuler();
  });
  $("ruler-reset").addEventListener("click", () => {
    MM = CSS_MM;
    localStorage.removeItem("dalvo.pxPerMm");
    showRuler();
  });
  showRuler();

  // The choices first: the settings' rhythm is shown as one of them.
  fetch("/api/choices").then((r) => r.json()).then(showChoices)
    .then(() => fetch("/api/settings")).then((r) => r.json()).then(showSettings).catch(() => {});
  const source = new EventSource("/stream");
  source.onmessage = onMessage;
  source.onerror = () => { $("rhythm").textContent = "no signal"; };
  requestAnimationFrame(frame);
})();
</script>
</body>
</html>
)page";

}  // namespace

// The view points at a string literal, which lives as long as the program, so callers may keep it
// and have nothing to free; the "/" handler still copies it into a std::string for each response.
// Its length is counted at compile time up to the first null character, so one inside the text
// would cut the page short there. As the text is constant, requests served on several threads can
// read it at once without a lock, and anything that varies between runs has to reach the page
// through /api/choices, /api/settings or /stream.
std::string_view monitor_page() { return page; }

}  // namespace dalvo::monitor
