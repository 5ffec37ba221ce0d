/*
 * Builds a single HTML page around the route picture, with its style, data and script written into
 * the page itself. One layout is computed from the demos and used twice: for the inline SVG, and
 * for a JSON block holding each track's samples already converted to picture pixels. In the
 * browser the script reads that block, adds markers and chart cursors to the same SVG, and redraws
 * them for whatever moment is chosen by slider, playback, click, key or address. Times stay in
 * tenths of a second from the collectors through to the slider. The ids in the markup, the keys in
 * the JSON and the names in the script form one contract, so a change to one needs the others
 * changed too.
 */
#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

#include "report/route.hpp"
#include "report/route_layout.hpp"
#include "report/route_text.hpp"
#include "report/text_forms.hpp"

namespace vorlix {

namespace {
using json = nlohmann::ordered_json;

// A text as a JSON string, whatever its bytes (a name that is not UTF-8 as U+0080 to U+00FF).
json json_text(const std::string& raw) { return is_utf8(raw) ? raw : latin1_as_utf8(raw); }

// What the page's script needs: each track's samples where the picture draws them, the speed
// charts, each demo's events.
std::string page_data(const route_layout& layout) {
    // Starts as null and turns into an object at the first keyed assignment. The ordered JSON type
    // keeps the keys in the order they are written here.
    json data;
    // The script takes longest - 1 as the slider's last position: 601 gives 600, which its clock
    // shows as 1:00.0. The full value stays the divisor for the chart cursors, as in the layout's
    // tx().
    data["longest"] = layout.longest;
    // Left edge and width let the script repeat tx() for its cursors. With a margin of 50 and an
    // inner width of 860, moment 250 of a longest of 1000 stands at 50 + 860 * 250 / 1000 = 265.
    data["chart_left"] = route_layout::margin;
    data["chart_width"] = route_layout::inner;
    // An explicit array, because a default json value is null: with nothing pushed it would be
    // written as null, and the script's map() and length would fail on it. The other lists here
    // start the same way.
    json charts = json::array();
    for (const auto& c : layout.charts) charts.push_back(json{{"top", c.top}, {"height", c.height}});
    data["charts"] = std::move(charts);
    json demos = json::array();
    // One entry for each demo in the layout's order, even one that has no track, since a track
    // names its demo by position in this list and the script makes one row per entry.
    for (const auto& d : layout.demos) {
        json events = json::array();
        // The script reads these by position: 0 is the time, 1 the kind, 2 the text, so the order
        // must not change. The kind also becomes a CSS class, a checkbox and a word in the
        // address. A time of 125 becomes the link #t=12.5, which the script multiplies by 10 to
        // get back to 125.
        for (const auto& e : d.events()) events.push_back(json::array({e.time, e.type, e.line}));
        demos.push_back(json{{"name", json_text(d.filename())}, {"events", std::move(events)}});
    }
    data["demos"] = std::move(demos);
    json tracks = json::array();
    // Walked by index because k is what the stroke colour is chosen by; the marker must be given
    // the same k to match its route.
    for (size_t k = 0; k < layout.tracks.size(); ++k) {
        const auto& track = layout.tracks[k];
        // The track's own panel supplies the conversion from game units to pixels, so a marker
        // lands on the line drawn for that map.
        const auto& panel = layout.panels[track.panel];
        // Four parallel arrays: entry i of each belongs to the same sample, so they must be filled
        // together. The script finds i by a binary search in t, which needs the times in ascending
        // order. For an empty t the search gives -1 and the marker stays hidden.
        json t = json::array(), x = json::array(), y = json::array(), v = json::array();
        // tenths of a pixel, and whole units a second: small numbers
        for (const auto& s : track.route->samples) {
            t.push_back(s.time);
            // The script divides by 10 again. With left 50, pad 10, min_x -1000 and scale 0.1, a
            // game x of 200 is pixel 50 + 10 + 120 = 180, stored as 1800 and drawn at 180.
            x.push_back(std::lround(panel.px(s.x) * 10));
            y.push_back(std::lround(panel.py(s.y) * 10));
            // Rounded to a whole number, which the script prints as it is: 319.6 is shown as 320
            // u/s.
            v.push_back(std::lround(s.speed));
        }
        // The demo and chart numbers are positions in their lists, from 0, while the level counts
        // from 1 because it is shown to the reader. Map and label go through json_text since
        // dump() throws on a string that is not valid UTF-8. The sample arrays are moved, as they
        // are built anew for the next track.
        tracks.push_back(json{{"demo", track.demo},
                              {"level", track.level_number},
                              {"map", json_text(track.route->map)},
                              {"label", json_text(track.label)},
                              {"colour", route_layout::colour(k)},
                              {"chart", track.chart},
                              {"t", std::move(t)},
                              {"x", std::move(x)},
                              {"y", std::move(y)},
                              {"v", std::move(v)}});
    }
    data["tracks"] = std::move(tracks);
    // inside a script element: no "<" that could end it
    std::string text = data.dump();
    std::string out;
    // Enough for a text without "<"; each one replaced adds five bytes, and the string grows by
    // itself.
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<')
            out += "\\u003c";
        else
            out.push_back(c);
    }
    return out;
}

// The script depends on some of these rules. #events is positioned so that an item's offsetTop
// counts from the list, which is how the list is scrolled to the moment; li.now is the class it
// sets and clears. The picture's 962 pixels are the layout's 960 plus a border of 1 on each side.
// The raw literal ends at the first closing parenthesis followed by a double quote, so the text
// must not contain that pair.
constexpr const char page_style[] = R"(
*{box-sizing:border-box}
body{margin:0;font:14px/1.4 sans-serif;color:#222;background:#f4f4f4}
main{display:flex;flex-wrap:wrap;gap:16px;padding:16px;align-items:flex-start}
#picture{flex:1 1 600px;max-width:962px;background:#fff;border:1px solid #ccc}
#picture svg{display:block;width:100%;height:auto}
aside{flex:0 1 380px;min-width:300px;position:sticky;top:16px;background:#fff;border:1px solid #ccc;padding:12px}
h1{font-size:16px;margin:0 0 8px}
h2{font-size:14px;margin:12px 0 4px}
#controls{display:flex;gap:8px;align-items:center}
#controls button{width:4.5em;font:inherit;padding:4px}
#controls select{font:inherit}
#slider{flex:1}
#time{font-size:22px;font-variant-numeric:tabular-nums;margin:6px 0}
.swatch{display:inline-block;width:12px;height:12px;border:1px solid #000;margin-right:6px;vertical-align:-1px}
#players div{margin:2px 0}
#players .speed{font-variant-numeric:tabular-nums;font-weight:bold}
#now{min-height:2em;background:#fffbe6;border:1px solid #e6d98c;padding:4px 6px;font-family:monospace;font-size:12px;white-space:pre-wrap;overflow-wrap:anywhere}
#kinds label{margin-right:8px;font-size:12px;white-space:nowrap}
#events{list-style:none;margin:0;padding:0;font-family:monospace;font-size:12px;max-height:45vh;overflow:auto;border:1px solid #ddd;position:relative}
#events li{padding:1px 4px;overflow-wrap:anywhere}
#events li.now{background:#fff3b0}
#events a{color:#0645ad;text-decoration:none}
#events a:hover{text-decoration:underline}
.keys{color:#666;font-size:12px}
)";

// Slider, keys, clicks, playback and address all go through show(), which clamps and rounds the
// moment and stores it in current. Playback derives the moment from elapsed time, so a late timer
// skips ahead instead of slowing down: 500 ms at rate 2 is 10 tenths. The events of the moment are
// those in (t - 10, t], for t = 125 the times 116 to 125. nowFrom and nowTo are positions in the
// sorted items, so that array must keep its order after the sort. setKinds() must run after the
// items are collected and before the first show(), which reads shownKinds.
constexpr const char page_script[] = R"(
(function () {
  "use strict";
  var data = JSON.parse(document.getElementById("route-data").textContent);
  var svg = document.querySelector("#picture svg");
  var NS = "http://www.w3.org/2000/svg";
  var slider = document.getElementById("slider");
  var timeText = document.getElementById("time");
  var now = document.getElementById("now");
  var play = document.getElementById("play");
  var last = Math.max(0, data.longest - 1);
  slider.max = String(last);

  function clock(t) {
    var m = Math.floor(t / 600), s = Math.floor(t / 10) % 60;
    return m + ":" + (s < 10 ? "0" : "") + s + "." + (t % 10);
  }
  function element(name, attributes) {
    var e = document.createElementNS(NS, name);
    for (var k in attributes) e.setAttribute(k, attributes[k]);
    svg.appendChild(e);
    return e;
  }
  // the sample at or before t, or -1
  function sampleAt(track, t) {
    var lo = 0, hi = track.t.length - 1, found = -1;
    while (lo <= hi) {
      var mid = (lo + hi) >> 1;
      if (track.t[mid] <= t) { found = mid; lo = mid + 1; } else { hi = mid - 1; }
    }
    return found;
  }

  // a marker on each route and a line across each speed chart
  var markers = data.tracks.map(function (track) {
    return element("circle", {r: "7", fill: track.colour, stroke: "#000", "stroke-width": "2.5", display: "none", "data-marker": ""});
  });
  var cursors = data.charts.map(function (chart) {
    return element("line", {y1: chart.top, y2: chart.top + chart.height, stroke: "#000", "stroke-width": "1.5"});
  });

  // a line a demo: its colour, level and map, speed
  var rows = data.demos.map(function (demo) {
    var row = document.createElement("div");
    document.getElementById("players").appendChild(row);
    return row;
  });

  // the list of events, each a link to its moment, with a box a kind to show or hide it
  var list = document.getElementById("events");
  var items = [];
  var kinds = {};
  data.demos.forEach(function (demo, d) {
    if (data.demos.length > 1) {
      var head = document.createElement("li");
      head.textContent = "# " + demo.name;
      list.appendChild(head);
    }
    demo.events.forEach(function (event) {
      var item = document.createElement("li");
      var link = document.createElement("a");
      link.href = "#t=" + (event[0] / 10).toFixed(1);
      link.textContent = event[2];
      item.appendChild(link);
      item.className = "kind-" + event[1];
      list.appendChild(item);
      items.push({time: event[0], demo: d, kind: event[1], item: item, line: event[2]});
      kinds[event[1]] = true;
    });
  });
  // by time, for the moment's events: a search, not a walk over them all
  items.sort(function (a, b) { return a.time - b.time; });
  function firstAfter(time) {
    var lo = 0, hi = items.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (items[mid].time <= time) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
  var nowFrom = 0, nowTo = 0;  // the items marked as of the moment
  // the kinds shown: all but the settings a server sends every few seconds, unless the address
  // says which are hidden (#t=SECONDS&hide=KIND,KIND)
  var settings = {configstring: true, layout: true, stufftext: true};
  function fromHash(name) {
    var m = new RegExp('(?:^#|&)' + name + '=([^&]*)').exec(location.hash);
    return m ? decodeURIComponent(m[1]) : null;
  }
  var shownKinds = {}, boxes = {};
  function hiddenList() {
    return Object.keys(shownKinds).filter(function (k) { return !shownKinds[k]; }).sort().join(",");
  }
  function keepInAddress() {
    history.replaceState(null, "", "#t=" + (current / 10).toFixed(1) + "&hide=" + encodeURIComponent(hiddenList()));
  }
  function setKinds(hide) {
    Object.keys(kinds).forEach(function (k) {
      shownKinds[k] = hide !== null ? hide.split(",").indexOf(k) < 0 : !settings[k];
      if (boxes[k]) boxes[k].checked = shownKinds[k];
    });
    items.forEach(function (e) { e.item.style.display = shownKinds[e.kind] ? "" : "none"; });
  }
  var kindBoxes = document.getElementById("kinds");
  Object.keys(kinds).sort().forEach(function (kind) {
    var label = document.createElement("label");
    var box = document.createElement("input");
    box.type = "checkbox";
    boxes[kind] = box;
    box.addEventListener("change", function () {
      shownKinds[kind] = box.checked;
      items.forEach(function (e) { if (e.kind === kind) e.item.style.display = box.checked ? "" : "none"; });
      show(current);
      keepInAddress();
    });
    label.appendChild(box);
    label.appendChild(document.createTextNode(" " + kind));
    kindBoxes.appendChild(label);
  });
  setKinds(fromHash("hide"));

  var current = 0;
  function show(t) {
    t = Math.max(0, Math.min(last, Math.round(t)));
    current = t;
    slider.value = String(t);
    timeText.textContent = clock(t);
    data.charts.forEach(function (chart, c) {
      var x = data.chart_left + data.chart_width * t / data.longest;
      cursors[c].setAttribute("x1", x);
      cursors[c].setAttribute("x2", x);
    });
    // each demo's level at t: the last that began by then
    var shown = data.demos.map(function () { return null; });
    data.tracks.forEach(function (track, k) {
      var i = sampleAt(track, t);
      var inside = i >= 0 && t <= track.t[track.t.length - 1] + 5;
      markers[k].setAttribute("display", inside ? "inline" : "none");
      if (inside) {
        markers[k].setAttribute("cx", track.x[i] / 10);
        markers[k].setAttribute("cy", track.y[i] / 10);
        shown[track.demo] = {track: track, speed: track.v[i]};
      } else if (i >= 0 && !shown[track.demo]) {
        shown[track.demo] = {track: track, speed: null};
      }
    });
    rows.forEach(function (row, d) {
      var s = shown[d];
      row.textContent = "";
      var swatch = document.createElement("span");
      swatch.className = "swatch";
      swatch.style.background = s ? s.track.colour : "#fff";
      row.appendChild(swatch);
      var what = data.demos[d].name + (s ? ", level " + s.track.level + ": " + s.track.map : "");
      row.appendChild(document.createTextNode(what + " "));
      var speed = document.createElement("span");
      speed.className = "speed";
      speed.textContent = s && s.speed !== null ? s.speed + " u/s" : "\u2014";
      row.appendChild(speed);
    });
    // the events of this moment: those of the last second
    var from = firstAfter(t - 10), to = firstAfter(t), lines = [], first = null, i;
    for (i = nowFrom; i < nowTo; ++i) if (i < from || i >= to) items[i].item.classList.remove("now");
    for (i = from; i < to; ++i) {
      var e = items[i];
      if (i < nowFrom || i >= nowTo) e.item.classList.add("now");
      // the moment's events of the kinds shown
      if (!shownKinds[e.kind]) continue;
      lines.push((data.demos.length > 1 ? data.demos[e.demo].name + ": " : "") + e.line);
      if (!first) first = e.item;
    }
    nowFrom = from;
    nowTo = to;
    // the list follows the moment
    if (first) list.scrollTop = Math.max(0, first.offsetTop - 24);
    now.textContent = lines.length ? lines.join("\n") : "no event";
    document.body.setAttribute("data-time", String(t));
  }

  // playing: a timer a thirtieth of a second, the moment from the clock and the rate
  var playing = false, started = 0, from = 0, timer = 0;
  var rate = document.getElementById("rate");
  function tick() {
    if (!playing) return;
    var t = from + (performance.now() - started) / 100 * Number(rate.value);
    show(t);
    if (t >= last) { stop(); return; }
    timer = setTimeout(tick, 33);
  }
  function start() {
    if (current >= last) show(0);
    playing = true;
    started = performance.now();
    from = current;
    play.textContent = "Pause";
    tick();
  }
  function stop() {
    playing = false;
    clearTimeout(timer);
    play.textContent = "Play";
  }
  function toggle() { if (playing) stop(); else start(); }

  // a click on a route: the moment of its nearest point; on a speed chart: the moment below it
  svg.style.cursor = "crosshair";
  svg.addEventListener("click", function (e) {
    var m = svg.getScreenCTM();
    if (!m) return;
    var p = svg.createSVGPoint();
    p.x = e.clientX;
    p.y = e.clientY;
    p = p.matrixTransform(m.inverse());
    for (var c = 0; c < data.charts.length; ++c) {
      var chart = data.charts[c];
      if (p.y >= chart.top && p.y <= chart.top + chart.height && p.x >= data.chart_left && p.x <= data.chart_left + data.chart_width) {
        stop();
        show((p.x - data.chart_left) / data.chart_width * data.longest);
        return;
      }
    }
    var best = -1, nearest = 24 * 24;
    data.tracks.forEach(function (track) {
      for (var i = 0; i < track.t.length; ++i) {
        var dx = track.x[i] / 10 - p.x, dy = track.y[i] / 10 - p.y;
        if (dx * dx + dy * dy < nearest) { nearest = dx * dx + dy * dy; best = track.t[i]; }
      }
    });
    if (best >= 0) { stop(); show(best); }
  });
  play.addEventListener("click", toggle);
  // a new rate plays on from the moment shown
  rate.addEventListener("change", function () { if (playing) { started = performance.now(); from = current; } });
  slider.addEventListener("input", function () { stop(); show(Number(slider.value)); });
  document.addEventListener("keydown", function (e) {
    if (e.target && e.target.type === "checkbox") return;
    if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
      e.preventDefault();
      stop();
      show(current + (e.key === "ArrowLeft" ? -10 : 10));
    } else if (e.key === " ") {
      e.preventDefault();
      toggle();
    }
  });
  // a link to a moment: #t=SECONDS, with the kinds hidden where it says so; a link without
  // them keeps the choice made
  function fromAddress() {
    var t = fromHash("t"), hide = fromHash("hide");
    if (hide !== null) setKinds(hide);
    if (t !== null && /^[0-9]+(\.[0-9]*)?$/.test(t)) { stop(); show(Math.round(Number(t) * 10)); }
    if (hide === null) keepInAddress();
  }
  window.addEventListener("hashchange", fromAddress);
  show(0);
  fromAddress();
  document.body.setAttribute("data-drawn", String(markers.length));
})();
)";
}  // namespace

// Lays the demos out once, draws the picture from that layout, then appends the page from top to
// bottom, with the data and the script last.
std::string route_page(const std::vector<route_collector>& demos) {
    // The layout keeps a reference to demos, not a copy, so it must not outlive the argument; here
    // it ends with the call.
    const route_layout layout(demos);
    // Drawn from the layout that page_data gets below, so pixels in the JSON and in the picture
    // agree. The text must contain an <svg tag, because the cut that follows keeps only what
    // starts there.
    std::string svg = route_svg(layout);
    // the picture inline: without its XML declaration
    svg.erase(0, svg.find("<svg"));
    std::string names;
    // Joined raw, with a comma between names, as in "a, b"; the whole string passes through
    // xml_text once when it enters the title.
    for (const auto& d : demos) names += (names.empty() ? "" : ", ") + d.filename();
    std::string page;
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>Route: " + xml_text(names) + "</title>\n<style>" + std::string(page_style) + "</style>\n</head>\n<body>\n<main>\n";
    page += "<div id=\"picture\">\n" + svg + "</div>\n";
    page += "<aside>\n<h1>Route and speed over play time</h1>\n";
    // The slider has a range of 0 until the script sets its maximum from the data. The option
    // values are plain numbers because the script multiplies elapsed time by them: at 30, one real
    // second covers 300 tenths of play time.
    page += "<div id=\"controls\"><button id=\"play\" type=\"button\">Play</button>"
            "<input id=\"slider\" type=\"range\" min=\"0\" max=\"0\" step=\"1\" value=\"0\" aria-label=\"play time\">"
            "<select id=\"rate\" aria-label=\"play rate\"><option value=\"1\">1\u00d7</option><option value=\"2\">2\u00d7</option>"
            "<option value=\"5\">5\u00d7</option><option value=\"10\">10\u00d7</option><option value=\"30\">30\u00d7</option>"
            "</select></div>\n";
    // Placeholder text in the form the script's clock writes, replaced at the first show().
    page += "<div id=\"time\">0:00.0</div>\n";
    // These words describe the script's handlers and must change with them: an arrow key moves by
    // 10 tenths, and a click on a route takes the nearest sample less than 24 picture pixels away.
    // Keys are left alone while a checkbox has the focus, so space still ticks it.
    page += "<div class=\"keys\">left and right: a second back or on; space: play or pause; a click on a route or a speed chart: that moment</div>\n";
    // Left empty for the script, which adds one row per demo and rewrites it at every moment with
    // colour, level, map and speed.
    page += "<h2>Demos</h2>\n<div id=\"players\"></div>\n";
    page += "<h2>Now</h2>\n<div id=\"now\"></div>\n";
    // Both lists are filled by the script: a checkbox for each kind that occurs, and an item for
    // each event. At first configstring, layout and stufftext are hidden, unless the address has
    // its own hide list.
    page += "<h2>Events</h2>\n<div id=\"kinds\"></div>\n<ul id=\"events\"></ul>\n";
    page += "</aside>\n</main>\n";
    // The browser does not run a script element of this type; it only holds text. It must come
    // before the script below, which looks it up by id as soon as it runs.
    page += "<script type=\"application/json\" id=\"route-data\">" + page_data(layout) + "</script>\n";
    // Last in the body because the script runs when the parser reaches it and needs the elements
    // above to exist. The std::string is needed here: two character arrays cannot be joined with
    // +.
    page += "<script>" + std::string(page_script) + "</script>\n</body>\n</html>\n";
    return page;
}

}  // namespace vorlix
