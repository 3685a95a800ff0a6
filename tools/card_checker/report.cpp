/*
 * Summarises a check's findings: count and texts filter them by severity, and print writes each
 * finding behind a fixed-width tag, then one summary line. Only the number of problems decides
 * whether the layout is called consistent.
 */
#include <algorithm>

#include "tools/card_checker/card_check.h"

namespace vt::checker {

std::size_t report::count(severity level) const {
  return static_cast<std::size_t>(
      std::count_if(findings.begin(), findings.end(), [level](const finding& f) { return f.level == level; }));
}

std::vector<std::string> report::texts(severity level) const {
  std::vector<std::string> out;
  for (const finding& f : findings)
    if (f.level == level) out.push_back(f.text);
  return out;
}

namespace {

const char* tag(severity level) {
  switch (level) {
    case severity::ok:
      // Every tag is padded to eight characters so the finding texts line up.
      return "ok      ";
    case severity::note:
      return "note    ";
    case severity::problem:
      return "PROBLEM ";
    case severity::skipped:
      return "skipped ";
  }
  // Reached only for a value outside the enum.
  return "";
}

std::string plural(std::size_t n, std::string_view word) {
  // Only a count of exactly 1 stays singular, so 0 gives "0 problems" and 2 gives "2 notes".
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

}  // namespace

void print(const report& r, std::ostream& out) {
  for (const finding& f : r.findings) out << "  " << tag(f.level) << f.text << '\n';
  const std::size_t problems = r.count(severity::problem);
  // Notes and skipped parts appear in the counts but never change the verdict.
  out << (problems == 0 ? "The layout is consistent" : "The layout is NOT consistent") << ": "
      << plural(problems, "problem") << ", " << plural(r.count(severity::note), "note") << ", "
      << plural(r.count(severity::skipped), "part") << " skipped.\n";
}

}  // namespace vt::checker
