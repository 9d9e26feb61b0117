// The lock's panel: draws the parts' states locksim sends, sends command lines for what the
// person does, and keeps the trace and the last minute's timeline. Every part carries data-part
// and its state in data-state, for people's eyes and for tools.
"use strict";

const $ = (sel) => document.querySelector(sel);
const kTraceLines = 500, kTimelineSeconds = 60;
const kLatchSeconds = 1.312, kBeepSeconds = 0.15, kPulseGap = 0.06;
let ws = null, now = 0, parts = {};
const hiddenKinds = new Set();

// ---- the link to locksim ----
function connect() {
  ws = new WebSocket(`ws://${location.host}/live`);
  ws.onopen = () => setLink("open");
  ws.onclose = () => { setLink("closed"); setTimeout(connect, 1000); };
  ws.onmessage = (e) => { for (const m of JSON.parse(e.data)) receive(m); };
}
function setLink(state) { const l = $("#link"); l.dataset.state = state; l.textContent = state === "open" ? "live" : state; }
function send(line) { if (ws && ws.readyState === WebSocket.OPEN) ws.send(line); }

function receive(m) {
  if (m.state) applyState(m.state);
  else if ("reply" in m) showReply(m.reply);
  else if ("t" in m) { addTrace(m); follow(m); }
}
function showReply(text) {
  const r = $("#reply");
  r.textContent = text;
  r.className = text === "ok" || text.startsWith("ok:") ? "" : "error";
}

// ---- parts ----
function applyState(s) {
  now = Math.max(now, s.t);
  const clock = $("#clock");
  clock.textContent = "T=" + s.t.toFixed(3);
  clock.dataset.updates = Number(clock.dataset.updates || 0) + 1;
  for (const b of document.querySelectorAll(".speeds button")) b.classList.toggle("active", Number(b.dataset.speed) === s.speed);
  if (s.kinds && !$("#filters").childElementCount) makeFilters(s.kinds);
  parts = s.parts;
  for (const [name, p] of Object.entries(s.parts))
    for (const el of document.querySelectorAll(`[data-part="${name}"]`)) {
      el.dataset.state = p.state;
      if ("brightness" in p) { el.style.setProperty("--b", p.brightness); el.dataset.brightness = p.brightness; }
      const label = el.querySelector(".state-text");
      if (label) label.textContent = p.state;
    }
  const bat = s.parts.battery;
  const level = $("#battery-level");
  if (document.activeElement !== level) level.value = bat.reading;
  $("#battery-reading").textContent = bat.reading;
  $("#battery-threshold").textContent = bat.low_below;
  $("#battery-low").style.left = (100 * bat.low_below / 4095) + "%";
  $("#usb").textContent = s.parts.usb.state === "plugged" ? "USB plugged" : "USB unplugged";
  $("#power").textContent = s.parts.reset.state === "off" ? "power on" : "power cut";
  $("#uart-rx").textContent = s.parts.uart.rx;
  $("#uart-tx").textContent = s.parts.uart.tx;
}

// ---- what the person does ----
const finger = () => Math.max(0, Math.floor(Number($("#finger").value) || 0));
const key = $("#touch-key");
key.addEventListener("pointerdown", (e) => { key.setPointerCapture(e.pointerId); send(`press ${finger()}`); });
key.addEventListener("pointerup", () => send("lift"));
key.addEventListener("pointercancel", () => send("lift"));
$("#touch-button").addEventListener("click", () => send(`touch ${finger()} ${Math.max(0, Number($("#hold").value) || 0)}`));
$("#usb").addEventListener("click", () => send(parts.usb && parts.usb.state === "plugged" ? "usb off" : "usb on"));
$("#battery-level").addEventListener("change", (e) => send(`battery ${e.target.value}`));
$("#pin16").addEventListener("click", () => send(parts.pin16 && parts.pin16.state === "high" ? "pin16 low" : "pin16 high"));
$("#strap").addEventListener("click", () => send(parts.strap && parts.strap.state === "high" ? "strap low" : "strap high"));
$("#reset").addEventListener("click", () => send("reset"));
$("#power").addEventListener("click", () => send(parts.reset && parts.reset.state === "off" ? "power on" : "power off"));
$("#ble-connect").addEventListener("click", () => send("ble connect"));
$("#ble-disconnect").addEventListener("click", () => send("ble disconnect"));
for (const b of document.querySelectorAll(".speeds button")) b.addEventListener("click", () => send(`speed ${b.dataset.speed}`));
$("#command-form").addEventListener("submit", (e) => {
  e.preventDefault();
  const c = $("#command");
  if (c.value.trim()) send(c.value.trim());
  c.select();
});

// ---- trace ----
function makeFilters(kinds) {
  for (const k of kinds) {
    const label = document.createElement("label");
    label.innerHTML = `<input type="checkbox" checked data-kind="${k}"> ${k}`;
    label.firstChild.addEventListener("change", (e) => {
      if (e.target.checked) hiddenKinds.delete(k); else hiddenKinds.add(k);
      for (const li of $("#trace").children) li.hidden = hiddenKinds.has(li.dataset.kind);
    });
    $("#filters").appendChild(label);
  }
}
function addTrace(m) {
  const list = $("#trace");
  const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  const li = document.createElement("li");
  li.dataset.kind = m.kind;
  li.hidden = hiddenKinds.has(m.kind);
  li.textContent = `T=${m.t.toFixed(3)} ${m.text}`;
  list.appendChild(li);
  while (list.childElementCount > kTraceLines) list.firstChild.remove();
  if (atEnd) list.scrollTop = list.scrollHeight;
}

// ---- timeline: lanes of spans over virtual time; PWM pulses closer than kPulseGap merge ----
const lanes = { red: [], green: [], blue: [], latch: [], beeper: [], sleep: [] };
const laneOrder = Object.keys(lanes);
function open(lane, t, pulsed) {
  const spans = lanes[lane], last = spans[spans.length - 1];
  if (last && last.end !== null && t - last.end < kPulseGap) { last.end = null; last.pulsed = last.pulsed || pulsed; return; }
  if (!last || last.end !== null) spans.push({ start: t, end: null, pulsed: false });
}
function close(lane, t) { const last = lanes[lane][lanes[lane].length - 1]; if (last && last.end === null) last.end = t; }
function span(lane, t, length) { lanes[lane].push({ start: t, end: t + length, pulsed: false }); }
function follow(m) {
  now = Math.max(now, m.t);
  const led = /^led (red|green|blue) (on|off)$/.exec(m.text);
  if (led) { if (led[2] === "on") open(led[1], m.t, true); else close(led[1], m.t); }
  else if (m.text === "motor unlock") span("latch", m.t, kLatchSeconds);
  else if (/^beep \d+/.test(m.text)) span("beeper", m.t, kBeepSeconds * Number(m.text.split(" ")[1]));
  else if (m.text === "sleep") open("sleep", m.t, false);
  else if (m.text === "wake" || m.kind === "reset" || m.kind === "power") close("sleep", m.t);
}
function drawTimeline() {
  const svg = $("#timeline"), from = now - kTimelineSeconds, laneH = 25;
  const x = (t) => Math.max(0, (t - from) / kTimelineSeconds * 1000);
  let out = "";
  for (let i = 0; i <= kTimelineSeconds; i += 10) out += `<line x1="${x(from + i)}" x2="${x(from + i)}" y1="0" y2="150" stroke="#2c3139"/>`;
  laneOrder.forEach((lane, i) => {
    lanes[lane] = lanes[lane].filter((s) => s.end === null || s.end >= from);
    for (const s of lanes[lane]) {
      const end = s.end === null ? now : Math.min(s.end, now);
      const w = Math.max(1.5, x(end) - x(s.start));
      out += `<rect data-lane="${lane}" data-start="${s.start}" class="${s.pulsed ? "pulsed" : ""}" x="${x(s.start)}" y="${i * laneH + 4}" width="${w}" height="${laneH - 8}"/>`;
    }
  });
  svg.innerHTML = out;
}
setInterval(drawTimeline, 250);
connect();
