/*
 * Turns measured rows into the reports and the pass/fail targets. check_targets holds each plain
 * row against its goal, using both its own ratio and the ratio of the same row from the
 * glibc-tunables run. It adds two fixed targets, one on SHA-512 against OpenSSL and one on lookup
 * scaling. markdown_report, console_table and ratio_chart_svg render the same two runs, matching
 * each tuned row to a plain one by name and byte count through find_row. serialise and deserialise
 * carry rows from the child process to the parent as tab-separated lines. Rows with any card
 * exchanges get no speed goal.
 */
#include "bench/pkcs11/report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <sstream>

namespace vt::bench {
namespace {

// Prints into a 64-byte buffer, and vsnprintf truncates anything longer. The attribute lets the
// compiler check the arguments against the pattern.
__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
  char b[64];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(b, sizeof b, pattern, args);
  va_end(args);
  return b;
}

// Uses truncating division: 1048576 gives "1 MiB", 1536 gives "1 KiB", and 0 gives "", so rows
// without a size show a blank cell.
std::string size_text(std::size_t n) {
  if (n == 0) return "";
  if (n >= 1024 * 1024) return std::to_string(n / (1024 * 1024)) + " MiB";
  if (n >= 1024) return std::to_string(n / 1024) + " KiB";
  return std::to_string(n) + " B";
}

// Picks the unit by size: 0.0025 gives "2.50 ms", 3.4e-6 gives "3.40 µs" and 8e-7 gives "800 ns".
// A time of zero or below gives an empty string.
std::string time_text(double seconds) {
  if (seconds <= 0) return "";
  if (seconds >= 1e-3) return format("%.2f ms", seconds * 1e3);
  if (seconds >= 1e-6) return format("%.2f µs", seconds * 1e6);
  return format("%.0f ns", seconds * 1e9);
}

// Gives e.g. "1.85× (1.70–2.02)". A median of zero or below counts as not measured and gives "".
std::string ratio_text(const summary& s) {
  if (s.median <= 0) return "";
  return format("%.2f×", s.median) + " (" + format("%.2f", s.min) + "–" + format("%.2f", s.max) + ")";
}

bool card_bound(const row_result& r) { return r.exchanges > 0; }

// A linear search that returns null when the other run lacks the row, for example when that run
// failed.
const row_result* find_row(const run& in, const std::string& name, std::size_t bytes) {
  for (const auto& r : in.rows)
    if (r.name == name && r.bytes == bytes) return &r;
  return nullptr;
}

// Failed rows show no goal, and card-bound rows are only reported, whatever their target.
std::string goal_text(const row_result& r) {
  if (!r.failure.empty()) return "";
  if (card_bound(r)) return "card-bound: reported";
  switch (r.target) {
    case goal::lead: return "≥ 1×";
    case goal::lead_3x: return "≥ 3×";
    case goal::none: break;
  }
  return "";
}

// A value of 0 means no goal, and card-bound rows always get 0.
double goal_value(const row_result& r) {
  if (card_bound(r)) return 0;
  return r.target == goal::lead_3x ? 3.0 : r.target == goal::lead ? 1.0 : 0.0;
}

// Escapes the three characters that would break SVG text content.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

}  // namespace

// Rows with no goal and no failure are skipped, and a failed row becomes an unmet "output checked"
// target carrying the failure text. Otherwise a target holds only when both the plain median and
// the tuned median reach it. A missing or failed tuned row counts as 0, so it fails. For example,
// a goal of 3 with a plain median of 3.4 and a tuned median of 2.9 does not hold.
std::vector<target_check> check_targets(const run& plain, const run& tuned, const scaling_result& lookups) {
  std::vector<target_check> out;
  for (const row_result& r : plain.rows) {
    const double want = goal_value(r);
    if (want == 0 && r.failure.empty()) continue;
    const row_result* t = find_row(tuned, r.name, r.bytes);
    target_check c;
    c.what = r.name + (r.bytes ? " " + size_text(r.bytes) : "") + ": " + format("≥ %.0f×", want) + " SoftHSM2";
    if (!r.failure.empty()) {
      c.what = r.name + (r.bytes ? " " + size_text(r.bytes) : "") + ": output checked";
      c.measured = r.failure;
      c.holds = false;
      out.push_back(c);
      continue;
    }
    const double tuned_median = t && t->failure.empty() ? t->versus_peer.median : 0;
    c.measured = format("%.2f×", r.versus_peer.median) + ", with glibc tunables " +
                 (t ? format("%.2f×", tuned_median) : std::string("not measured"));
    c.holds = r.versus_peer.median >= want && tuned_median >= want;
    out.push_back(c);
  }
  // This check applies only when the 1 MiB SHA-512 row was measured, and it needs that row not to
  // have failed.
  if (const row_result* r = find_row(plain, "C_Digest SHA-512", 1024 * 1024); r != nullptr)
    out.push_back({"C_Digest SHA-512 1 MiB: ≥ 0.9× raw OpenSSL", format("%.2f×", r->versus_openssl.median),
                   r->failure.empty() && r->versus_openssl.median >= 0.9});
  // Starts as not holding, so a failed lookup measurement reports "no".
  target_check lookups_check{"C_GetAttributeValue with " + std::to_string(lookups.many) + " objects within 10% of its time with " +
                                  std::to_string(lookups.few) + " (interleaved, two tokens of this module)",
                              "", false};
  if (!lookups.failure.empty()) {
    lookups_check.measured = "failed: " + lookups.failure;
  } else {
    // many_over_few is the time with many objects divided by the time with few. A median of 1.07
    // prints "+7.0%" and holds, and 1.12 does not.
    const summary& g = lookups.many_over_few;
    lookups_check.measured = time_text(lookups.many_time.median) + " against " + time_text(lookups.few_time.median) +
                             ": " + format("%+.1f%%", (g.median - 1) * 100) + " (" + format("%+.1f", (g.min - 1) * 100) +
                             " to " + format("%+.1f%%", (g.max - 1) * 100) + ")";
    lookups_check.holds = g.median <= 1.10;
  }
  out.push_back(lookups_check);
  return out;
}

std::string markdown_report(const run& plain, const run& tuned, const std::vector<exchange_count>& exchanges,
                            const std::vector<target_check>& targets, const conditions& c) {
  std::ostringstream md;
  md << "# vantoriaa beside SoftHSM2\n\n"
     << "Both modules loaded in one process, both initialised with `CKF_OS_LOCKING_OK` and no mutex callbacks "
     << "(each uses its default lock: ours one per process), each with a token, a read-write session "
     << "logged in as the user and the same session keys (same types and values, `CKA_PRIVATE` TRUE given "
     << "explicitly; the rows marked *public key* use a second set with `CKA_PRIVATE` FALSE). Our token is a formatted "
     << "simulated token in the in-process PC/SC simulator; SoftHSM2's lives under build/bench. Every output was "
     << "checked against OpenSSL before timing. The sides ran interleaved, batch by batch (about "
     << format("%.0f", c.batch_seconds * 1e3) << " ms each, the first place rotating); " << c.repeats
     << " repeats of " << c.turns << " turns each (2 for operations longer than a batch), a side's time in a repeat "
     << "being its fastest batch of the repeat (rows with card exchanges: every batch counts, waits included); "
     << "wall-clock time. **Ratio = SoftHSM2's time / ours** (above 1: we "
     << "are faster), per repeat (or batch), as median (minimum–maximum). The second ratio column comes from a second process run with "
     << "`GLIBC_TUNABLES=" << c.tunables << "`, which keeps freed memory and takes SoftHSM2's (and our) "
     << "allocation cost away. *vs raw OpenSSL* = OpenSSL EVP's time for the same operation / ours.\n\n"
     << "Processor: " << c.processor << ". Date: " << c.date << ". Load average (1, 5, 15 min): " << c.load
     << " (other work on the machine shows as spread between minimum and maximum).\n\n"
     << "![ratios](ratios.svg)\n\n"
     << "## Calls\n\n"
     << "| operation | size | ours, per op | SoftHSM2, per op | ratio | ratio, glibc tunables | vs raw OpenSSL | card "
        "exchanges | goal |\n"
     << "|---|---|---|---|---|---|---|---|---|\n";
  // A failed row fills its other cells with empty ones, so the nine columns stay aligned.
  for (const row_result& r : plain.rows) {
    const row_result* t = find_row(tuned, r.name, r.bytes);
    md << "| " << r.name << " | " << size_text(r.bytes) << " | ";
    if (!r.failure.empty()) {
      md << "failed: " << r.failure << " | | | | | | |\n";
      continue;
    }
    md << time_text(r.ours.median) << " | " << time_text(r.peer.median) << " | " << ratio_text(r.versus_peer)
       << " | " << (t && t->failure.empty() ? ratio_text(t->versus_peer) : std::string("—")) << " | "
       << ratio_text(r.versus_openssl) << " | " << format("%.0f", r.exchanges) << " | " << goal_text(r) << " |\n";
  }
  md << "\n## Targets\n\n| target | measured (median) | holds |\n|---|---|---|\n";
  for (const target_check& t : targets) md << "| " << t.what << " | " << t.measured << " | " << (t.holds ? "yes" : "**no**") << " |\n";
  md << "\n## Card exchanges per call (our module, simulator counters)\n\n| call | exchanges |\n|---|---|\n";
  for (const exchange_count& e : exchanges)
    md << "| " << e.call << " | " << (e.exchanges ? std::to_string(*e.exchanges) : e.note) << " |\n";
  if (!tuned.failure.empty()) md << "\nThe run with glibc tunables failed: " << tuned.failure << "\n";
  return md.str();
}

// Fixed-width columns through snprintf into a 320-byte line, so text beyond that is cut off.
std::string console_table(const run& plain, const run& tuned, const std::vector<target_check>& targets) {
  std::ostringstream out;
  char line[320];
  std::snprintf(line, sizeof line, "%-44s %8s %12s %12s %22s %22s %10s %5s\n", "operation", "size", "ours/op",
                "SoftHSM2/op", "ratio med (min-max)", "tunables med (min-max)", "vs OpenSSL", "APDUs");
  out << line;
  for (const row_result& r : plain.rows) {
    const row_result* t = find_row(tuned, r.name, r.bytes);
    if (!r.failure.empty()) {
      std::snprintf(line, sizeof line, "%-44s %8s FAILED: %s\n", r.name.c_str(), size_text(r.bytes).c_str(),
                    r.failure.c_str());
      out << line;
      continue;
    }
    // Uses ASCII hyphens and "-" for a missing value, so the console output needs no UTF-8.
    auto plain_ratio = [](const summary& s) {
      return s.median > 0 ? format("%.2f", s.median) + " (" + format("%.2f", s.min) + "-" + format("%.2f", s.max) + ")"
                          : std::string("-");
    };
    std::snprintf(line, sizeof line, "%-44s %8s %12s %12s %22s %22s %10s %5.0f\n", r.name.c_str(),
                  size_text(r.bytes).c_str(), time_text(r.ours.median).c_str(), time_text(r.peer.median).c_str(),
                  plain_ratio(r.versus_peer).c_str(),
                  t && t->failure.empty() ? plain_ratio(t->versus_peer).c_str() : "-",
                  r.versus_openssl.median > 0 ? format("%.2f", r.versus_openssl.median).c_str() : "", r.exchanges);
    out << line;
  }
  out << "\ntargets:\n";
  for (const target_check& t : targets) out << (t.holds ? "  holds   " : "  MISSED  ") << t.what << ": " << t.measured << "\n";
  return out.str();
}

// x maps log2 of a ratio linearly from the range -3 to 8 onto pixels 330 to 880. A ratio of 1
// gives 330 + 3/11·550 = 480, and 256 gives 880. Values outside the range are clamped, and
// max(ratio, 1e-9) keeps log2 finite for a zero.
std::string ratio_chart_svg(const run& plain, const run& tuned) {
  // Ratios on a log scale from 1/8 to 256.
  constexpr double left = 330, right = 880, top = 60, row_height = 26;
  constexpr double low = -3, high = 8;  // log2 of the scale's ends
  auto x = [&](double ratio) {
    const double l = std::clamp(std::log2(std::max(ratio, 1e-9)), low, high);
    return left + (l - low) / (high - low) * (right - left);
  };
  // The height is a 60-pixel header, 26 pixels per row and 40 pixels for the tick labels.
  const double height = top + row_height * static_cast<double>(plain.rows.size()) + 40;
  std::ostringstream svg;
  svg << "<svg xmlns='http://www.w3.org/2000/svg' width='900' height='" << height
      << "' font-family='sans-serif' font-size='12'>\n"
      << "<rect width='100%' height='100%' fill='white'/>\n"
      << "<text x='10' y='20' font-size='15'>SoftHSM2's time / ours (log scale; above 1×: we are faster)</text>\n"
      << "<rect x='330' y='32' width='12' height='8' fill='#2b6cb0'/><text x='346' y='40'>median, min–max</text>\n"
      << "<rect x='470' y='32' width='12' height='8' fill='#dd8a2b'/><text x='486' y='40'>with glibc tunables</text>\n"
      << "<path d='M 640 36 l 5 -5 l 5 5 l -5 5 z' fill='#2f855a'/><text x='654' y='40'>raw OpenSSL's time / ours</text>\n";
  for (double tick : {0.125, 0.25, 0.5, 1.0, 2.0, 3.0, 4.0, 8.0, 16.0, 32.0, 64.0, 128.0, 256.0}) {
    // The 1× and 3× lines are the goal levels, so they are drawn red, with 3× dashed.
    const bool strong = tick == 1.0 || tick == 3.0;
    svg << "<line x1='" << x(tick) << "' y1='" << top - 8 << "' x2='" << x(tick) << "' y2='" << height - 30
        << "' stroke='" << (strong ? "#c53030" : "#ddd") << "'" << (tick == 3.0 ? " stroke-dasharray='4 3'" : "")
        << "/>\n<text x='" << x(tick) << "' y='" << height - 14 << "' text-anchor='middle'>"
        << (tick < 1 ? format("%.3g", tick) : format("%.0f", tick)) << "×</text>\n";
  }
  double y = top;
  for (const row_result& r : plain.rows) {
    svg << "<text x='10' y='" << y + 14 << "'>" << escape(r.name + (r.bytes ? " " + size_text(r.bytes) : "") +
                                                              (r.exchanges > 0 ? " (card)" : ""))
        << "</text>\n";
    const row_result* t = find_row(tuned, r.name, r.bytes);
    // Each bar starts at x(1/256), which clamps to the left edge, and runs to the median. A black
    // whisker from min to max crosses its middle.
    auto bar = [&](const summary& s, double at, const char* colour) {
      if (s.median <= 0) return;
      svg << "<rect x='" << x(1.0 / 256) << "' y='" << at << "' width='" << x(s.median) - x(1.0 / 256)
          << "' height='8' fill='" << colour << "'/>\n"
          << "<line x1='" << x(s.min) << "' y1='" << at + 4 << "' x2='" << x(s.max) << "' y2='" << at + 4
          << "' stroke='black'/>\n";
    };
    if (r.failure.empty()) {
      bar(r.versus_peer, y + 3, "#2b6cb0");
      if (t && t->failure.empty()) bar(t->versus_peer, y + 13, "#dd8a2b");
      if (r.versus_openssl.median > 0)
        svg << "<path d='M " << x(r.versus_openssl.median) - 5 << ' ' << y + 12 << " l 5 -5 l 5 5 l -5 5 z' fill='#2f855a'/>\n";
    } else {
      svg << "<text x='" << left << "' y='" << y + 14 << "' fill='#c53030'>failed</text>\n";
    }
    y += row_height;
  }
  svg << "</svg>\n";
  return svg.str();
}

// Writes one line per row: name, bytes, target, exchanges, then the median, minimum and maximum of
// the four summaries, then the failure text or "-". Precision 17 makes each double read back
// exactly.
std::string serialise(const std::vector<row_result>& rows) {
  std::ostringstream out;
  out.precision(17);
  for (const row_result& r : rows) {
    out << r.name << '\t' << r.bytes << '\t' << static_cast<int>(r.target) << '\t' << r.exchanges;
    for (const summary* s : {&r.ours, &r.peer, &r.versus_peer, &r.versus_openssl})
      out << '\t' << s->median << '\t' << s->min << '\t' << s->max;
    out << '\t' << (r.failure.empty() ? "-" : r.failure) << '\n';
  }
  return out.str();
}

// Reads the lines that serialise writes. ignore(1) skips the tab before the failure field, and "-"
// turns back into an empty failure. A row is kept while the stream is still good or its name is
// not empty.
std::vector<row_result> deserialise(const std::string& text) {
  std::vector<row_result> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    row_result r;
    int target = 0;
    std::getline(fields, r.name, '\t');
    fields >> r.bytes >> target >> r.exchanges;
    r.target = static_cast<goal>(target);
    for (summary* s : {&r.ours, &r.peer, &r.versus_peer, &r.versus_openssl}) fields >> s->median >> s->min >> s->max;
    fields.ignore(1);
    std::getline(fields, r.failure);
    if (r.failure == "-") r.failure.clear();
    if (fields || !r.name.empty()) rows.push_back(r);
  }
  return rows;
}

}  // namespace vt::bench
