// The dashboard page: what the collector received, refreshed every five
// seconds from the JSON under /api/. Plain HTML, CSS and script; the charts
// use Chart.js served by the collector itself.
#include "collector/dashboard/Dashboard.h"

namespace qxlog::collector {

const char* dashboardPage() {
  return R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>QXLog collector</title>
<style>
  body { font: 14px/1.4 system-ui, sans-serif; margin: 0; background: #f4f5f7; color: #1d2330; }
  header { background: #1d2330; color: #fff; padding: 12px 24px; display: flex; align-items: baseline; gap: 16px; }
  header h1 { font-size: 18px; margin: 0; }
  header span { color: #aab; font-size: 12px; }
  main { display: grid; grid-template-columns: repeat(12, 1fr); gap: 16px; padding: 16px 24px; }
  section { background: #fff; border-radius: 8px; padding: 12px 16px; box-shadow: 0 1px 2px #0002; }
  section h2 { font-size: 13px; text-transform: uppercase; letter-spacing: .05em; color: #667; margin: 0 0 8px; }
  .w3 { grid-column: span 3; } .w4 { grid-column: span 4; } .w6 { grid-column: span 6; }
  .w8 { grid-column: span 8; } .w12 { grid-column: span 12; }
  .cards { display: flex; gap: 12px; }
  .card { flex: 1; background: #f4f5f7; border-radius: 6px; padding: 8px 12px; }
  .card b { display: block; font-size: 22px; }
  table { border-collapse: collapse; width: 100%; font-size: 12px; }
  th, td { text-align: left; padding: 4px 6px; border-bottom: 1px solid #eee; vertical-align: top; }
  th { color: #667; font-weight: 600; }
  .key { font-family: ui-monospace, monospace; color: #335; }
  .field { display: inline-block; margin: 0 10px 2px 0; }
  .field i { color: #889; font-style: normal; font-size: 11px; }
  .play { margin-bottom: 10px; }
  .track { position: relative; height: 26px; background: #f4f5f7; border-radius: 4px; }
  .action { position: absolute; top: 3px; height: 20px; min-width: 40px; border-radius: 3px;
            font-size: 10px; color: #fff; overflow: hidden; white-space: nowrap; padding: 0 3px; }
  .op1 { background: #2e7d32; } .op2 { background: #455a64; } .op3, .op4 { background: #f9a825; }
  .op5 { background: #c62828; } .op6 { background: #6a1b9a; } .op7 { background: #1565c0; }
  .op8 { background: #000; } .op9 { background: #00838f; }
  .empty { color: #889; font-style: italic; }
  canvas { max-height: 220px; }
  #filter { display: flex; gap: 8px; align-items: center; font-size: 12px; }
  #filter input { width: 130px; font-size: 12px; }
</style>
</head>
<body>
<header><h1>QXLog collector</h1><span id="updated">loading...</span></header>
<form id="filter">
  <label>from (ms) <input name="from"></label><label>to (ms) <input name="to"></label>
  <label>device <input name="device"></label><label>title <input name="title"></label>
  <button>filter</button>
</form>
<main>
  <section class="w12"><div class="cards" id="totals"></div></section>
  <section class="w8"><h2>Uploads and records per minute</h2><canvas id="perMinute"></canvas></section>
  <section class="w4"><h2>Records per type</h2><canvas id="perType"></canvas></section>
  <section class="w4"><h2>Devices</h2><table id="devices"></table></section>
  <section class="w8"><h2>Player measures (from end-of-play summaries)</h2>
    <div id="players"></div><canvas id="startup"></canvas></section>
  <section class="w8"><h2>Titles (from end-of-play summaries)</h2><table id="titles"></table></section>
  <section class="w4"><h2>Failures by cause</h2><table id="failures"></table></section>
  <section class="w12"><h2>Plays and their actions</h2><div id="plays"></div></section>
  <section class="w12"><h2>Latest records</h2><table id="records"></table></section>
  <section class="w12"><h2>Diagnoses</h2><table id="diagnoses"></table></section>
</main>
<script src="/chart.js"></script>
<script>
"use strict";
const charts = {};
const esc = (text) => String(text).replace(/[&<>"']/g, (c) => "&#" + c.charCodeAt(0) + ";");
const time = (ms) => ms ? new Date(ms).toLocaleTimeString() : "";
// Against the origin: a page opened as http://user:token@host/ would resolve a
// relative path to a URL with credentials, which fetch refuses.
// The filter (from, to, device, title) lives in the page's URL and goes with
// every request to /api/.
const filterFields = ["from", "to", "device", "title"];
function filterQuery() {
  const given = new URLSearchParams(location.search), query = new URLSearchParams();
  for (const name of filterFields) if (given.get(name)) query.set(name, given.get(name));
  const text = query.toString();
  return text ? "?" + text : "";
}
const api = (path) => fetch(location.origin + path + filterQuery(), {cache: "no-store"}).then((r) => r.json());

function chart(id, config) {
  if (typeof Chart === "undefined") return;
  if (charts[id]) {
    charts[id].data = config.data;
    charts[id].update("none");
  } else {
    config.options = Object.assign({animation: false, responsive: true}, config.options || {});
    charts[id] = new Chart(document.getElementById(id), config);
  }
  // How many pixels the chart painted in its first colour, #1565c0: what a
  // test of the page reads to know that the data, not only the axes, is drawn.
  const canvas = document.getElementById(id);
  const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
  let painted = 0;
  for (let i = 0; i < pixels.length; i += 4) {
    painted += pixels[i] === 21 && pixels[i + 1] === 101 && pixels[i + 2] === 192;
  }
  canvas.dataset.drawn = painted;
}

function table(id, head, rows) {
  document.getElementById(id).innerHTML =
      "<tr>" + head.map((h) => "<th>" + esc(h) + "</th>").join("") + "</tr>" +
      (rows.length ? rows.join("") : "<tr><td class=empty colspan=" + head.length + ">nothing yet</td></tr>");
}

function showSummary(s) {
  const cards = [["uploads", s.uploads], ["records", s.records], ["devices", s.devices.length],
                 ["diagnoses", s.diagnoses], ["replays", s.replays]];
  document.getElementById("totals").innerHTML =
      cards.map(([k, v]) => "<div class=card>" + esc(k) + "<b>" + esc(v) + "</b></div>").join("");
  chart("perMinute", {type: "bar", data: {
      labels: s.per_minute.map((m) => time(m.minute)),
      datasets: [{label: "uploads", data: s.per_minute.map((m) => m.uploads), backgroundColor: "#1565c0"},
                 {label: "records", data: s.per_minute.map((m) => m.records), backgroundColor: "#2e7d32"}]}});
  chart("perType", {type: "bar", data: {labels: Object.keys(s.records_per_type),
      datasets: [{label: "records", data: Object.values(s.records_per_type), backgroundColor: "#1565c0"}]},
      options: {plugins: {legend: {display: false}}}});
  table("devices", ["device", "uploads", "last seen"], s.devices.map((d) =>
      "<tr><td class=key>" + esc(d.device) + "</td><td>" + d.uploads + "</td><td>" + time(d.last_seen) + "</td></tr>"));
  const p = s.players;
  document.getElementById("players").innerHTML = p.plays === 0
      ? "<p class=empty>no end-of-play summaries yet (the GStreamer adapter sends them)</p>"
      : "<div class=cards>" + [["plays", p.plays],
          ["rebuffering ratio", (100 * p.rebuffer_ratio).toFixed(2) + " %"],
          ["rebuffers", p.rebuffer_count], ["seek time", p.seek_avg_ms + " ms"],
          ["failures", p.failures], ["exits before start", p.exits_before_start]]
          .map(([k, v]) => "<div class=card>" + esc(k) + "<b>" + esc(v) + "</b></div>").join("") + "</div>";
  const buckets = [250, 500, 1000, 2000, 4000, 8000, Infinity];
  const counts = buckets.map((b, i) => p.startup_ms.filter((ms) => ms <= b && (i === 0 || ms > buckets[i - 1])).length);
  chart("startup", {type: "bar", data: {labels: buckets.map((b) => b === Infinity ? "> 8 s" : "<= " + b + " ms"),
      datasets: [{label: "video startup time", data: counts, backgroundColor: "#1565c0"}]}});
}

function showRecords(records) {
  table("records", ["#", "received", "device", "type", "fields (hover a key for its meaning)"], records.map((r) =>
      "<tr><td>" + r.id + "</td><td>" + time(r.received_at) + "</td><td class=key>" + esc(r.device) +
      "</td><td>" + esc(r.name) + (r.play_actions ? " (" + r.play_actions + " actions)" : "") + "</td><td>" +
      r.fields.map((f) => "<span class=field title=\"" + esc(f.meaning) + "\"><span class=key>" + esc(f.key) +
          "</span> " + esc(f.value) + (f.meaning ? " <i>" + esc(f.meaning) + "</i>" : "") + "</span>").join("") +
      "</td></tr>"));
}

function showPlays(plays) {
  document.getElementById("plays").innerHTML = plays.length ? plays.map((play) => {
    const times = play.actions.flatMap((a) => [a.start, a.end]).filter((t) => t > 0);
    const first = Math.min(...times), span = Math.max(1, Math.max(...times) - first);
    const blocks = play.actions.map((a) => {
      const left = 100 * (a.start - first) / span, width = Math.max(0.5, 100 * (a.end - a.start) / span);
      return "<div class=\"action op" + esc(a.operation) + "\" style=\"left:" + Math.min(left, 99) +
             "%;width:" + width + "%\" title=\"" + esc(a.name + ", " + (a.end - a.start) + " ms, position " +
             a.start_position + "-" + a.end_position + " ms") + "\">" + esc(a.name) + "</div>";
    }).join("");
    const s = play.summary;
    const summary = s ? " startup " + esc(s.startup_ms) + " ms, played " + esc(s.played_ms) + " ms, " +
        esc(s.rebuffer_count) + " rebuffers" + (s.failed === "1" ? ", failed: " + esc(s.cause) : "") : "";
    return "<div class=play><b>" + esc(play.name) + "</b> " + esc(play.movie) + " <span class=key>" +
           esc(play.url) + "</span> (" + play.actions.length + (play.actions.length === 1 ? " action" : " actions") + " over " + (span / 1000).toFixed(1) +
           " s" + (play.parts > 1 ? ", " + play.parts + " parts" : "") + ")" + summary +
           "<div class=track>" + blocks + "</div></div>";
  }).join("") : "<p class=empty>no plays yet</p>";
}

function showDiagnoses(list) {
  table("diagnoses", ["#", "received", "device", "play URL", "ok", "cause", "definition"], list.map((d) =>
      "<tr><td>" + d.id + "</td><td>" + time(d.received_at) + "</td><td class=key>" + esc(d.device) +
      "</td><td class=key>" + esc(d.url) + "</td><td>" + esc(d.ok) + "</td><td>" + esc(d.cause) +
      "</td><td>" + esc(d.definition) + "</td></tr>"));
}

function showTitles(titles, failures) {
  const percent = (ratio) => (100 * ratio).toFixed(1) + " %";
  table("titles", ["movie id", "plays", "startup p50", "startup p95", "rebuffering", "failures",
                   "exits before start", "average bitrate"], titles.map((t) =>
      "<tr class=title><td class=key>" + esc(t.movie_id) + "</td><td>" + t.plays + "</td><td>" +
      t.startup_p50_ms + " ms</td><td>" + t.startup_p95_ms + " ms</td><td>" + percent(t.rebuffer_ratio) +
      "</td><td>" + percent(t.failure_rate) + "</td><td>" + t.exits_before_start + "</td><td>" +
      (t.average_bitrate_bps ? (t.average_bitrate_bps / 1000).toFixed(0) + " kbit/s" : "") + "</td></tr>"));
  table("failures", ["cause", "plays"], failures.map((f) =>
      "<tr><td>" + esc(f.cause || "(none given)") + "</td><td>" + f.plays + "</td></tr>"));
}

function showFilter() {
  const given = new URLSearchParams(location.search), form = document.getElementById("filter");
  for (const name of filterFields) form.elements[name].defaultValue = given.get(name) || "";
  form.onsubmit = (event) => {
    event.preventDefault();
    const query = new URLSearchParams();
    for (const name of filterFields) if (form.elements[name].value) query.set(name, form.elements[name].value);
    history.replaceState(null, "", location.pathname + (query.toString() ? "?" + query : ""));
    refresh();
  };
}

async function refresh() {
  try {
    const [summary, records, plays, diagnoses, titles, failures] = await Promise.all(
        ["/api/summary", "/api/records", "/api/plays", "/api/diagnoses", "/api/titles",
         "/api/failures"].map(api));
    showSummary(summary);
    showTitles(titles, failures);
    showRecords(records);
    showPlays(plays);
    showDiagnoses(diagnoses);
    document.getElementById("updated").textContent = "updated " + new Date().toLocaleTimeString();
    document.body.dataset.loaded = "1";
  } catch (error) {
    document.getElementById("updated").textContent = "cannot reach the collector: " + error;
  }
}
showFilter();
refresh();
setInterval(refresh, 5000);
</script>
</body>
</html>
)html";
}

}  // namespace qxlog::collector
