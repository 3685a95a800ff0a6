#pragma once
// The benchmark's report: the tables as Markdown (and on the console) and a
// chart of the ratios as SVG, with each target and whether it holds.
#include <filesystem>
#include <string>
#include <vector>

#include "bench/pkcs11/card_exchanges.h"
#include "bench/pkcs11/rows.h"

namespace vt::bench {

struct run {
  std::string title;              // what differs in this process run
  std::vector<row_result> rows;
  std::string failure;            // the whole run failed
};

struct conditions {
  std::string processor;
  std::string date;
  int repeats = 0;
  int turns = 0;
  double batch_seconds = 0;
  std::string tunables;
  std::string load;  // the machine's load averages before and after
};

struct target_check {
  std::string what;
  std::string measured;
  bool holds = false;
};

std::vector<target_check> check_targets(const run& plain, const run& tuned, const scaling_result& lookups);

std::string markdown_report(const run& plain, const run& tuned, const std::vector<exchange_count>& exchanges,
                            const std::vector<target_check>& targets, const conditions& c);
std::string console_table(const run& plain, const run& tuned, const std::vector<target_check>& targets);
std::string ratio_chart_svg(const run& plain, const run& tuned);

// One line per row for passing a run between processes, and back.
std::string serialise(const std::vector<row_result>& rows);
std::vector<row_result> deserialise(const std::string& text);

}  // namespace vt::bench
