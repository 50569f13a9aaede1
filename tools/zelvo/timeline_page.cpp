/*
 * Works out a trace's windows, silences and totals, then prints them as a summary table and an SVG
 * chart with its style and script. Two passes over the chosen records come before the printing,
 * since the table and the chart's bounds precede the marks: one finds bounds, byte counts and
 * windows, the other the gaps. The SVG counts milliseconds from the first chosen record's stamp,
 * while the hover texts keep the trace's own seconds. Print errors are left in the stream for the
 * caller to check.
 */
#include "timeline_page.h"

#include <algorithm>
#include <map>
#include <vector>

namespace zelvo::cli {
namespace {

using Kind = TraceRecord::Kind;

// One byte at 9600 baud, 8N1: ten bits.
constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;
// The summary row and the lane label spell this limit out as 100 ms, so a change here needs those
// texts changed as well.
constexpr double kGapMs = 100.0;

// The lanes, in the SVG's units (the height is fixed, two pixels a unit, beside the lanes'
// labels 55 px apart; the time axis zooms).
constexpr double kLanePitch = 27.5, kLaneHeight = 18, kLaneTop = (kLanePitch - kLaneHeight) / 2;
// Each y is the lane's top plus the margin that centres an 18-unit bar in its 27.5-unit lane:
// (27.5 - 18) / 2 = 4.75, so the bars start at 4.75, 32.25, 59.75 and 87.25.
constexpr double kToDeviceY = kLaneTop, kToHostY = kLanePitch + kLaneTop,
                 kWindowY = 2 * kLanePitch + kLaneTop, kGapY = 3 * kLanePitch + kLaneTop;
// Four lanes make 110 units, shown at the 220px that kStyle gives #timeline; another lane count or
// pitch needs that height, the height of .lanes div and the top of the #labels spans changed too.
constexpr double kHeight = 4 * kLanePitch;

// Works a character at a time, so the & of an entity it has just written is not escaped again.
// Both quote marks are covered, which lets the result stand in a quoted attribute as well as in
// text.
std::string escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The bytes as hex, and as text with every byte that is not printable ASCII written as an escape
// (\r, \n, \t, \xNN), so that what a device sent shows as it is and never as markup.
std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char pair[4];
    for (const std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%s%02X", out.empty() ? "" : " ", b);
        out += pair;
    }
    return out;
}

// A backslash is doubled, so that a literal \x00 sent as four characters reads \\x00 and is not
// taken for the escape of one byte. The result may still hold < or &, so it has to pass through
// escaped before it enters the page.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char escape[8];
    for (const std::uint8_t b : bytes) {
        if (b == '\r') {
            out += "\\r";
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b == '\\') {
            out += "\\\\";
        } else if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            std::snprintf(escape, sizeof escape, "\\x%02X", b);
            out += escape;
        }
    }
    return out;
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", seconds);
    return text;
}

// Changes unit at one second: 5.208 ms, the time of five bytes, reads 5.2 ms, and 1041.7 ms reads
// 1.042 s.
std::string duration_text(double ms) {
    char text[32];
    if (ms >= 1000) {
        std::snprintf(text, sizeof text, "%.3f s", ms / 1000);
    } else {
        std::snprintf(text, sizeof text, "%.1f ms", ms);
    }
    return text;
}

// A read window whose start and end were both met. Times are milliseconds since the trace began,
// and bytes is the count given on the end line, not a sum of the transfers inside.
struct Window {
    double start_ms;
    double end_ms;
    std::string reason;
    long bytes;
    double last_byte_ms;  // the last chunk's end, or the start when none came
    std::size_t number;
};

// The classes from .full to .none are reasons from window end lines, because a window's class is
// its reason verbatim; a new reason needs a rule here and an entry in the key at the foot of the
// page. The non-scaling stroke keeps a one-pixel outline on marks far narrower than a pixel.
const char* kStyle = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.3em; margin: 0 0 .3em; }
.note { color: #555; margin: .2em 0; }
table { border-collapse: collapse; margin: .6em 0; }
td, th { border: 1px solid #ccc; padding: .2em .6em; text-align: left; }
#controls { margin: .8em 0 .3em; }
#controls button { font: inherit; margin-right: .3em; }
#chart { display: grid; grid-template-columns: 9em 1fr; }
.lanes div { height: 55px; line-height: 55px; font-size: 12px; color: #444; }
#plot { position: relative; }
#timeline { display: block; width: 100%; height: 220px; background: #fafafa; border: 1px solid #ddd;
  box-sizing: border-box; }
#labels span { position: absolute; top: 129px; font-size: 11px; color: #222; pointer-events: none;
  transform: translateX(-50%); white-space: nowrap; }
#axis { position: relative; height: 1.6em; grid-column: 2; font-size: 11px; color: #555; }
#axis span { position: absolute; transform: translateX(-50%); white-space: nowrap; }
rect { vector-effect: non-scaling-stroke; stroke-width: 1px; }
.h { fill: #1f6feb; stroke: #1f6feb; }
.d { fill: #2da44e; stroke: #2da44e; }
.w, .legend { fill-opacity: .35; stroke-opacity: .8; }
.full { fill: #8250df; stroke: #8250df; }
.gap { fill: #2da44e; stroke: #2da44e; }
.timeout { fill: #d29922; stroke: #d29922; }
.device-gone { fill: #cf222e; stroke: #cf222e; }
.cancelled { fill: #6e7781; stroke: #6e7781; }
.none, .unknown { fill: #aaa; stroke: #aaa; }
.g { fill: #fff0c2; stroke: #d29922; }
.x { fill: #cf222e; stroke: #cf222e; }
.r { fill: #0969da; stroke: #0969da; }
.key { display: inline-block; width: 1em; height: .8em; margin-right: .3em; }
)";

// Zoom from the whole session to one frame: the buttons and the wheel move the SVG's viewBox
// along the time axis; the axis below is drawn again for each view. The page's own time to lay
// itself out is kept in data-rendered-ms (the tests and the benchmark read it).
const char* kScript = R"(
(function () {
  var svg = document.getElementById('timeline');
  var axis = document.getElementById('axis');
  var span = document.getElementById('span');
  var labels = document.getElementById('labels');
  var bands = Array.prototype.map.call(svg.querySelectorAll('rect.w'), function (r) {
    return { x: Number(r.getAttribute('x')), w: Number(r.getAttribute('width')), text: r.dataset.reason };
  });
  var whole = svg.viewBox.baseVal, all = { x: whole.x, w: whole.width }, view = { x: all.x, w: all.w };
  function show() {
    var least = 2;
    view.w = Math.max(least, Math.min(view.w, all.w));
    view.x = Math.max(all.x, Math.min(view.x, all.x + all.w - view.w));
    svg.setAttribute('viewBox', view.x + ' 0 ' + view.w + ' ' + whole.height);
    var raw = view.w / 8, p = Math.pow(10, Math.floor(Math.log10(raw)));
    var step = raw / p > 5 ? 10 * p : raw / p > 2 ? 5 * p : raw / p > 1 ? 2 * p : p;
    axis.textContent = '';
    for (var t = Math.ceil(view.x / step) * step; t <= view.x + view.w; t += step) {
      var mark = document.createElement('span');
      mark.style.left = ((t - view.x) / view.w * 100) + '%';
      mark.textContent = (step >= 1000 ? (t / 1000).toFixed(step >= 10000 ? 0 : 1) + ' s' : t.toFixed(step >= 1 ? 0 : 1) + ' ms');
      axis.appendChild(mark);
    }
    // Each window wide enough on screen is labelled with how it ended.
    labels.textContent = '';
    var pixels = svg.clientWidth / view.w, shown = 0;
    for (var i = 0; i < bands.length && shown < 400; i++) {
      var b = bands[i];
      if (b.x + b.w < view.x || b.x > view.x + view.w || b.w * pixels < 40) continue;
      var label = document.createElement('span');
      var from = Math.max(b.x, view.x), to = Math.min(b.x + b.w, view.x + view.w);
      label.style.left = (((from + to) / 2 - view.x) / view.w * 100) + '%';
      label.textContent = b.text;
      labels.appendChild(label);
      shown++;
    }
    span.textContent = 'showing ' + (view.w >= 1000 ? (view.w / 1000).toFixed(3) + ' s' : view.w.toFixed(1) + ' ms');
  }
  function zoom(factor, at) {
    var centre = at === undefined ? view.x + view.w / 2 : at;
    var w = view.w * factor;
    view.x = centre - (centre - view.x) * factor;
    view.w = w;
    show();
  }
  document.getElementById('controls').addEventListener('click', function (e) {
    var b = e.target.closest('button');
    if (!b) return;
    if (b.dataset.zoom === 'all') { view.x = all.x; view.w = all.w; show(); }
    else if (b.dataset.zoom === 'in') zoom(0.5);
    else if (b.dataset.zoom === 'out') zoom(2);
    else if (b.dataset.pan) { view.x += view.w * 0.5 * Number(b.dataset.pan); show(); }
  });
  svg.addEventListener('wheel', function (e) {
    e.preventDefault();
    var box = svg.getBoundingClientRect();
    zoom(e.deltaY < 0 ? 0.8 : 1.25, view.x + (e.clientX - box.left) / box.width * view.w);
  }, { passive: false });
  show();
  svg.getBBox();
  document.body.setAttribute('data-rendered-ms', performance.now().toFixed(1));
})();
)";

}  // namespace

void write_timeline_page(std::FILE* out, const Trace& trace, const std::string& title, double from,
                         double to) {
    // Pointers into trace.records, which stays unchanged during the call. The choice goes by the
    // stamp, so a transfer stamped just after from is drawn whole although its bar starts earlier.
    std::vector<const TraceRecord*> records;
    for (const TraceRecord& r : trace.records) {
        if (r.seconds >= from && r.seconds <= to) {
            records.push_back(&r);
        }
    }
    // The first chosen stamp becomes x = 0. first_ms can fall below it: five bytes stamped 0.184
    // ms took 5.208 ms, so their bar starts at -5.024 ms and the view begins at x = -5.208.
    const double origin_ms = records.empty() ? 0 : records.front()->seconds * 1000;
    double first_ms = origin_ms, last_ms = origin_ms;
    // Transfers end at their stamp: a frame is stamped once it is out, bytes once they came.
    const auto mark_start = [](const TraceRecord& r) {
        return r.seconds * 1000 - static_cast<double>(r.bytes.size()) * kByteMs;
    };
    std::size_t writes = 0, bytes_to_device = 0, bytes_to_host = 0;
    std::vector<Window> windows;
    Window pending{};
    bool in_window = false;
    for (const TraceRecord* r : records) {
        const double at = r->seconds * 1000;
        first_ms = std::min(
            first_ms, r->kind == Kind::to_device || r->kind == Kind::to_host ? mark_start(*r) : at);
        last_ms = std::max(last_ms, at);
        if (r->kind == Kind::to_device) {
            ++writes;
            bytes_to_device += r->bytes.size();
        } else if (r->kind == Kind::to_host) {
            bytes_to_host += r->bytes.size();
            if (in_window) {
                pending.last_byte_ms = at;
            }
        } else if (r->kind == Kind::window_start) {
            // The number is the place this window takes once its end is found. A start that
            // follows an unfinished window replaces it, so a window cut by the end of the range or
            // of the trace is not drawn.
            pending = Window{at, at, "", 0, at, windows.size() + 1};
            in_window = true;
        } else if (r->kind == Kind::window_end && in_window) {
            // An end without a start, as when from falls inside a window, is passed over by the
            // in_window test.
            pending.end_ms = at;
            pending.reason = r->reason;
            pending.bytes = r->value;
            windows.push_back(pending);
            in_window = false;
        }
    }
    // Silences on the line of kGapMs or more, between one transfer's end and the next's start.
    struct Gap {
        double from_ms, to_ms;
    };
    std::vector<Gap> gaps;
    // Below 0 means that no transfer has been met yet, so the time before the first one is not
    // counted as a gap.
    double previous_end = -1;
    for (const TraceRecord* r : records) {
        if (r->kind != Kind::to_device && r->kind != Kind::to_host) {
            continue;
        }
        const double start = mark_start(*r);
        // Measured from end to start, not from stamp to stamp: after an end at 200 ms, ten bytes
        // stamped 320 ms started at 309.58 ms and make a gap of 109.58 ms, while stamped 305 ms
        // they leave 94.58 ms and make none. Bytes handed over in a burst can start before the
        // previous end; the negative difference makes no gap.
        if (previous_end >= 0 && start - previous_end >= kGapMs) {
            gaps.push_back({previous_end, start});
        }
        previous_end = std::max(previous_end, r->seconds * 1000);
    }
    std::map<std::string, std::size_t> by_reason;
    const Window* slowest = nullptr;
    std::size_t replies = 0;
    for (const Window& w : windows) {
        ++by_reason[w.reason];
        // A window without bytes got no reply, so it cannot be the slowest; on equal times the
        // earlier window stays. The pointer to it holds because windows no longer grows.
        if (w.bytes > 0) {
            ++replies;
            if (slowest == nullptr ||
                w.last_byte_ms - w.start_ms > slowest->last_byte_ms - slowest->start_ms) {
                slowest = &w;
            }
        }
    }
    double longest_gap = 0;
    for (const Gap& g : gaps) {
        longest_gap = std::max(longest_gap, g.to_ms - g.from_ms);
    }

    const std::string name = escaped(title);
    // Style and script are passed as arguments and not written into the format, since their text
    // holds percent signs of its own.
    std::fprintf(out,
                 "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                 "<title>zelvo timeline: %s</title>\n<style>%s</style></head>\n<body>\n"
                 "<h1>Timeline of %s</h1>\n",
                 name.c_str(), kStyle, name.c_str());
    if (trace.version < 2) {
        std::fprintf(out,
                     "<p class=\"note\">A trace of the first format (before zelvo 1.2): it has "
                     "the transfers but no window starts or ends, so no window is drawn.</p>\n");
    } else if (trace.platform == "windows") {
        std::fprintf(out,
                     "<p class=\"note\">Recorded on Windows, where the driver times each window "
                     "and hands its bytes over at its end: the pieces of a reply and the gaps "
                     "inside it cannot be seen here.</p>\n");
    } else {
        std::fprintf(out, "<p class=\"note\">Recorded on %s: each run of bytes as it came.</p>\n",
                     escaped(trace.platform).c_str());
    }
    std::fprintf(out,
                 "<table id=\"summary\">\n<tr><th>exchanges (frames sent)</th><td>%zu</td></tr>\n",
                 writes);
    std::fprintf(out, "<tr><th>replies (windows with bytes)</th><td>%zu</td></tr>\n", replies);
    for (const auto& [reason, count] : by_reason) {
        std::fprintf(out,
                     "<tr><th>windows ended: %s</th><td class=\"reason-count\" "
                     "data-reason=\"%s\">%zu</td></tr>\n",
                     escaped(reason).c_str(), escaped(reason).c_str(), count);
    }
    // Null when no window had bytes, and the row is then left out. The time runs to the last byte
    // because the window's end includes the silence that closed it: a start at 0.201 ms, bytes at
    // 4.913 ms and a gap end at 105.310 ms show 4.7 ms, not 105.1 ms.
    if (slowest != nullptr) {
        std::fprintf(out,
                     "<tr><th>slowest reply</th><td>%s to its last byte (window %zu, at %s)"
                     "</td></tr>\n",
                     duration_text(slowest->last_byte_ms - slowest->start_ms).c_str(),
                     slowest->number, seconds_text(slowest->start_ms / 1000).c_str());
    }
    std::fprintf(out, "<tr><th>gaps of 100 ms or more</th><td id=\"gap-count\">%zu%s%s</td></tr>\n",
                 gaps.size(), gaps.empty() ? "" : ", the longest ",
                 gaps.empty() ? "" : duration_text(longest_gap).c_str());
    std::fprintf(out,
                 "<tr><th>bytes host &#8594; device</th><td>%zu</td></tr>\n"
                 "<tr><th>bytes device &#8594; host</th><td>%zu</td></tr>\n</table>\n",
                 bytes_to_device, bytes_to_host);
    // kScript acts on data-zoom and data-pan and looks elements up by id, so these names must
    // change in both places.
    std::fprintf(out,
                 "<div id=\"controls\"><button data-zoom=\"all\">whole session</button>"
                 "<button data-zoom=\"in\">zoom in</button><button data-zoom=\"out\">zoom out"
                 "</button><button data-pan=\"-1\">&#8592;</button><button data-pan=\"1\">"
                 "&#8594;</button> <span id=\"span\"></span> (or the mouse wheel over the "
                 "chart; hover a mark for its bytes)</div>\n");
    // At least 1 ms, because a viewBox of zero width draws nothing: a part without records, or
    // with one event alone, would give 0.
    const double width = std::max(last_ms - first_ms, 1.0);
    std::fprintf(
        out,
        "<div id=\"chart\"><div class=\"lanes\"><div>host &#8594; device</div><div>"
        "device &#8594; host</div><div>windows</div><div>gaps &#8805; 100 ms</div></div>\n<div "
        "id=\"plot\"><svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" "
        "viewBox=\"%.3f 0 %.3f %.1f\" preserveAspectRatio=\"none\">\n",
        first_ms - origin_ms, width, kHeight);
    // The script shows data-reason as the window's label. The width has a floor of 0.001 because
    // SVG draws no rectangle of width 0, which a window starting and ending on one stamp would
    // have.
    for (const Window& w : windows) {
        std::fprintf(out,
                     "<rect class=\"w %s\" data-reason=\"%s\" x=\"%.3f\" y=\"%.2f\" "
                     "width=\"%.3f\" height=\"%.0f\"><title>window %zu: %s, %ld bytes, %s to %s "
                     "(%s)</title></rect>\n",
                     escaped(w.reason).c_str(), escaped(w.reason).c_str(), w.start_ms - origin_ms,
                     kWindowY, std::max(w.end_ms - w.start_ms, 0.001), kLaneHeight, w.number,
                     escaped(w.reason).c_str(), w.bytes, seconds_text(w.start_ms / 1000).c_str(),
                     seconds_text(w.end_ms / 1000).c_str(),
                     duration_text(w.end_ms - w.start_ms).c_str());
    }
    for (const Gap& g : gaps) {
        std::fprintf(out,
                     "<rect class=\"g\" data-ms=\"%.3f\" x=\"%.3f\" y=\"%.2f\" width=\"%.3f\" "
                     "height=\"%.0f\"><title>gap of %s, %s to %s</title></rect>\n",
                     g.to_ms - g.from_ms, g.from_ms - origin_ms, kGapY, g.to_ms - g.from_ms,
                     kLaneHeight, duration_text(g.to_ms - g.from_ms).c_str(),
                     seconds_text(g.from_ms / 1000).c_str(), seconds_text(g.to_ms / 1000).c_str());
    }
    for (const TraceRecord* r : records) {
        const double at = r->seconds * 1000;
        if (r->kind == Kind::to_device || r->kind == Kind::to_host) {
            const bool to_device = r->kind == Kind::to_device;
            const double start = mark_start(*r);
            // The width is the byte count times kByteMs, above 0 because read_trace refuses a
            // transfer without bytes. Hex digits and spaces need no escaping, but the text does.
            std::fprintf(out,
                         "<rect class=\"m %s\" x=\"%.3f\" y=\"%.2f\" width=\"%.3f\" "
                         "height=\"%.0f\"><title>%s %s, %zu bytes (%s at 9600 baud)\nhex: %s\n"
                         "text: %s</title></rect>\n",
                         to_device ? "h" : "d", start - origin_ms,
                         to_device ? kToDeviceY : kToHostY, at - start, kLaneHeight,
                         seconds_text(r->seconds).c_str(),
                         to_device ? "host &#8594; device" : "device &#8594; host", r->bytes.size(),
                         duration_text(at - start).c_str(), hex_of(r->bytes).c_str(),
                         escaped(text_of(r->bytes)).c_str());
        } else if (r->kind == Kind::device_gone || r->kind == Kind::reopen) {
            const bool gone = r->kind == Kind::device_gone;
            // An event has no length, so the 0.001 is there to have a rectangle at all and its
            // one-pixel stroke is what shows. The value is an error number for a lost device and
            // is left out for a reopen.
            std::fprintf(out,
                         "<rect class=\"%s\" x=\"%.3f\" y=\"0\" width=\"0.001\" height=\"%.1f\">"
                         "<title>%s %s%s</title></rect>\n",
                         gone ? "x" : "r", at - origin_ms, kHeight,
                         seconds_text(r->seconds).c_str(),
                         gone ? "the device went away, error " : "the device was found again",
                         gone ? std::to_string(r->value).c_str() : "");
        }
    }
    std::fprintf(out,
                 "</svg><div id=\"labels\"></div></div>\n<div id=\"axis\"></div></div>\n"
                 "<p class=\"note\">");
    for (const char* reason : {"full", "gap", "timeout", "device-gone", "cancelled"}) {
        std::fprintf(out,
                     "<svg class=\"key\" viewBox=\"0 0 14 10\"><rect class=\"legend %s\" "
                     "width=\"14\" height=\"10\"/></svg>%s &nbsp; ",
                     reason, reason);
    }
    // The script comes last because it runs as soon as it is parsed and looks up the chart's
    // elements, which must exist by then.
    std::fprintf(out,
                 "windows by how they ended; each transfer's width is its time on the line at "
                 "9600 baud (1.04 ms a byte), ending at its stamp.</p>\n<script>%s</script>\n"
                 "</body></html>\n",
                 kScript);
}

}  // namespace zelvo::cli
