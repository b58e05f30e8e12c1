// The server's administration panel. It speaks the remote console's WebSocket protocol:
// client to server, binary frames of u8 0x86, u32 magic, u32 id, varint length, text
// (id 1 a command, id 2 the password); server to client, u32 magic, u32 id, then for
// id 1 a u8 log type and a text, for id 2 a u8 login result. Replies of the "json" forms
// of commands are single lines starting with {"kind":. The password is kept only until
// it is sent; the session ends with the WebSocket.
"use strict";

const MAGIC = 0x54523402;
const FRAME_MARKER = 0x86;
const MESSAGE_COMMAND = 1;
const MESSAGE_PASSWORD = 2;
const MAX_CONSOLE_LINES = 2000;
const CHART_POINTS = 120;

const $ = (id) => document.getElementById(id);
const encoder = new TextEncoder();
const decoder = new TextDecoder();

let socket = null;
let timers = [];
const history = [];
let historyIndex = 0;
const chart = { p50: [], p99: [] };

// ---- protocol ----

function frame(id, text) {
  const bytes = encoder.encode(text);
  const varint = [];
  let length = bytes.length;
  do {
    let b = length & 0x7f;
    length >>>= 7;
    if (length) b |= 0x80;
    varint.push(b);
  } while (length);
  const out = new Uint8Array(9 + varint.length + bytes.length);
  const view = new DataView(out.buffer);
  out[0] = FRAME_MARKER;
  view.setUint32(1, MAGIC, true);
  view.setUint32(5, id, true);
  out.set(varint, 9);
  out.set(bytes, 9 + varint.length);
  return out;
}

function readVarint(view, offset) {
  let value = 0, shift = 0;
  for (let i = 0; i < 5; i++) {
    if (offset.at >= view.byteLength) return -1;
    const b = view.getUint8(offset.at++);
    value += (b & 0x7f) * Math.pow(2, shift);
    if (!(b & 0x80)) return value;
    shift += 7;
  }
  return -1;
}

function parse(buffer) {
  const view = new DataView(buffer);
  if (view.byteLength < 9 || view.getUint32(0, true) !== MAGIC) return null;
  const id = view.getUint32(4, true);
  if (id === 2) return { id, ok: view.getUint8(8) === 1 };
  if (id !== 1) return null;
  const type = view.getUint8(8);
  const offset = { at: 9 };
  const length = readVarint(view, offset);
  if (length < 0 || offset.at + length > view.byteLength) return null;
  return { id, type, text: decoder.decode(new Uint8Array(buffer, offset.at, length)) };
}

function send(text) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(frame(MESSAGE_COMMAND, "/" + text));
}

// ---- session ----

function login(event) {
  event.preventDefault();
  const password = $("password").value;
  $("login-error").textContent = "";
  $("login").disabled = true;
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const ws = new WebSocket(scheme + "//" + location.host + "/", "rcon");
  ws.binaryType = "arraybuffer";
  let authenticated = false;
  ws.onopen = () => ws.send(frame(MESSAGE_PASSWORD, password));
  ws.onmessage = (message) => {
    const reply = parse(message.data);
    if (!reply) return;
    if (reply.id === 2) {
      if (reply.ok) {
        authenticated = true;
        socket = ws;
        $("password").value = "";
        signedIn();
      } else {
        $("login-error").textContent = "Wrong password, or too many attempts: wait a moment.";
        $("login").disabled = false;
        ws.close();
      }
      return;
    }
    if (reply.text.startsWith('{"kind":')) handleJson(reply.text);
    else appendLine(reply.text, "t" + reply.type);
  };
  ws.onerror = () => {
    if (!authenticated) {
      $("login-error").textContent = "Cannot reach the server's remote console.";
      $("login").disabled = false;
    }
  };
  ws.onclose = () => {
    if (authenticated) signedOut("The connection closed; sign in again.");
  };
}

function signedIn() {
  $("login-view").hidden = true;
  $("app-view").hidden = false;
  $("logout").hidden = false;
  $("connection").textContent = "connected";
  $("connection").classList.add("online");
  send("logfeed on");
  const poll = () => { send("status json"); send("perf json"); };
  const lists = () => { send("playerlist json"); send("resourcelist json"); };
  poll(); lists();
  timers = [setInterval(poll, 1000), setInterval(lists, 2000)];
}

function signedOut(reason) {
  timers.forEach(clearInterval);
  timers = [];
  if (socket) { const s = socket; socket = null; s.onclose = null; s.close(); }
  $("app-view").hidden = true;
  $("login-view").hidden = false;
  $("logout").hidden = true;
  $("login").disabled = false;
  $("connection").textContent = "signed out";
  $("connection").classList.remove("online");
  $("login-error").textContent = reason || "";
}

// ---- views ----

function showView(name) {
  document.querySelectorAll("#tabs button").forEach((b) => b.classList.toggle("active", b.dataset.view === name));
  document.querySelectorAll(".view").forEach((v) => { v.hidden = v.id !== "view-" + name; });
  if (name === "status") drawChart();
}

function appendLine(text, cls) {
  const log = $("console-log");
  const stick = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  const line = document.createElement("div");
  line.className = cls;
  line.textContent = text;
  log.appendChild(line);
  while (log.childElementCount > MAX_CONSOLE_LINES) log.firstElementChild.remove();
  if (stick) log.scrollTop = log.scrollHeight;
}

function runCommand(event) {
  event.preventDefault();
  const input = $("command");
  const text = input.value.trim().replace(/^\//, "");
  if (!text) return;
  if (history[history.length - 1] !== text) history.push(text);
  historyIndex = history.length;
  appendLine("> " + text, "cmd");
  send(text);
  input.value = "";
}

function historyKey(event) {
  if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
  event.preventDefault();
  historyIndex = Math.max(0, Math.min(history.length, historyIndex + (event.key === "ArrowUp" ? -1 : 1)));
  $("command").value = history[historyIndex] || "";
}

function cell(row, text, cls) {
  const td = document.createElement("td");
  td.textContent = text;
  if (cls) td.className = cls;
  row.appendChild(td);
  return td;
}

function actionButton(parent, label, action, onClick, cls) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = label;
  b.dataset.action = action;
  if (cls) b.className = cls;
  b.addEventListener("click", onClick);
  parent.appendChild(b);
}

function formatBytes(n) {
  if (n >= 1048576) return (n / 1048576).toFixed(1) + " MiB/s";
  if (n >= 1024) return (n / 1024).toFixed(1) + " KiB/s";
  return Math.round(n) + " B/s";
}

function formatDuration(s) {
  s = Math.floor(s);
  const d = Math.floor(s / 86400), h = Math.floor(s / 3600) % 24, m = Math.floor(s / 60) % 60;
  return (d ? d + "d " : "") + (d || h ? h + "h " : "") + m + "m " + (s % 60) + "s";
}

function handleJson(text) {
  let data;
  try { data = JSON.parse(text); } catch (e) { return; }
  if (data.kind === "status") showStatus(data);
  else if (data.kind === "playerlist") showPlayers(data.players);
  else if (data.kind === "resourcelist") showResources(data.resources);
  else if (data.kind === "perf") showPerf(data.resources);
}

function showStatus(s) {
  $("stat-players").textContent = s.players + " / " + s.maxPlayers;
  $("stat-p50").textContent = s.frameP50Ms.toFixed(2) + " ms";
  $("stat-p99").textContent = s.frameP99Ms.toFixed(2) + " ms";
  $("stat-in").textContent = formatBytes(s.bytesInPerSecond);
  $("stat-out").textContent = formatBytes(s.bytesOutPerSecond);
  $("stat-memory").textContent = s.residentKB ? (s.residentKB / 1024).toFixed(1) + " MiB" : "unknown";
  $("stat-uptime").textContent = formatDuration(s.uptimeSeconds);
  $("stat-resources").textContent = s.resourcesRunning + " / " + s.resources + " running";
  chart.p50.push(s.frameP50Ms);
  chart.p99.push(s.frameP99Ms);
  if (chart.p50.length > CHART_POINTS) { chart.p50.shift(); chart.p99.shift(); }
  if (!$("view-status").hidden) drawChart();
}

function drawChart() {
  const canvas = $("chart");
  const width = canvas.clientWidth || 600;
  const ratio = window.devicePixelRatio || 1;
  canvas.width = width * ratio;
  canvas.height = 160 * ratio;
  const g = canvas.getContext("2d");
  g.scale(ratio, ratio);
  g.clearRect(0, 0, width, 160);
  const top = Math.max(1, ...chart.p99) * 1.2;
  g.fillStyle = "#667085";
  g.font = "11px sans-serif";
  g.fillText(top.toFixed(1) + " ms", 4, 12);
  const line = (values, colour) => {
    g.strokeStyle = colour;
    g.lineWidth = 2;
    g.beginPath();
    values.forEach((v, i) => {
      const x = (i / (CHART_POINTS - 1)) * width;
      const y = 160 - (v / top) * 150;
      if (i) g.lineTo(x, y); else g.moveTo(x, y);
    });
    g.stroke();
  };
  line(chart.p50, "#2457c5");
  line(chart.p99, "#d92d20");
}

function showPlayers(players) {
  const body = $("players").tBodies[0];
  body.replaceChildren();
  $("players-empty").hidden = players.length > 0;
  for (const p of players) {
    const row = body.insertRow();
    row.dataset.slot = p.slot;
    row.dataset.name = p.name;
    cell(row, String(p.slot));
    cell(row, p.name + (p.administrator ? " (admin)" : ""));
    cell(row, p.ping + " ms");
    cell(row, p.address, "hide-narrow");
    const actions = cell(row, "", "actions");
    actionButton(actions, "Kick", "kick", () => { send("kickplayer #" + p.slot); setTimeout(() => send("playerlist json"), 300); });
    actionButton(actions, "Ban", "ban", () => {
      if (confirm("Ban " + p.name + " (" + p.address + ") until the server restarts?")) {
        send("banplayer #" + p.slot);
        setTimeout(() => send("playerlist json"), 300);
      }
    }, "danger");
  }
}

function showResources(resources) {
  const body = $("resources").tBodies[0];
  body.replaceChildren();
  for (const r of resources) {
    const row = body.insertRow();
    row.dataset.name = r.name;
    row.dataset.state = r.state;
    cell(row, r.name);
    cell(row, r.state, "state-" + r.state);
    const actions = cell(row, "", "actions");
    const act = (command) => () => { send(command + " " + r.name); setTimeout(() => send("resourcelist json"), 300); };
    if (r.state === "running") {
      actionButton(actions, "Stop", "stop", act("stop"));
      actionButton(actions, "Restart", "restart", act("restart"));
    } else {
      actionButton(actions, "Start", "start", act("start"));
    }
  }
}

function showPerf(rows) {
  const body = $("perf").tBodies[0];
  body.replaceChildren();
  for (const r of rows) {
    const row = body.insertRow();
    row.dataset.resource = r.resource;
    cell(row, r.resource);
    cell(row, r.language);
    cell(row, r.lastMs.toFixed(3));
    cell(row, r.averageMs.toFixed(3));
    cell(row, r.peakMs.toFixed(3));
    cell(row, r.entriesPerSecond.toFixed(1));
  }
}

document.addEventListener("DOMContentLoaded", () => {
  $("login-form").addEventListener("submit", login);
  $("logout").addEventListener("click", () => signedOut(""));
  $("command-form").addEventListener("submit", runCommand);
  $("command").addEventListener("keydown", historyKey);
  $("refresh-resources").addEventListener("click", () => { send("refresh"); setTimeout(() => send("resourcelist json"), 500); });
  document.querySelectorAll("#tabs button").forEach((b) => b.addEventListener("click", () => showView(b.dataset.view)));
  window.addEventListener("resize", () => { if (!$("view-status").hidden) drawChart(); });
});
