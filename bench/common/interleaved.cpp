/*
 * Times each side's operation in batches sized by a short calibration, rotating which side goes
 * first, and keeps per repeat either every batch time or each side's fastest; collected times
 * reduce to median, minimum and maximum. Every side is calibrated before any timed repeat, and a
 * failing operation at any point ends the run with a failure naming that side.
 */
#include "bench/common/interleaved.h"

#include <algorithm>

namespace vt::bench {
namespace {

using clock = std::chrono::steady_clock;

// Runs `count` operations; seconds taken, or a negative value on a failure.
double timed_batch(const side& s, std::size_t count) {
  if (s.before_batch) s.before_batch();
  const auto start = clock::now();
  bool ok = true;
  for (std::size_t i = 0; i < count && ok; ++i) ok = s.operation();
  const double seconds = std::chrono::duration<double>(clock::now() - start).count();
  if (s.after_batch) s.after_batch();
  return ok ? seconds : -1;
}

// Operations per batch so that one batch takes about the planned time.
std::size_t batch_size(const side& s, const plan& how) {
  if (how.fixed_batch != 0) return how.fixed_batch;
  std::size_t count = 1;
  for (;;) {
    const double seconds = timed_batch(s, count);
    if (seconds < 0) return 0;
    // The count grows fourfold until a batch takes at least an eighth of the planned time or
    // reaches 2^24 operations; e.g. with 20 ms planned and 1 µs operations, 4096 operations take
    // about 4.1 ms, giving batches of 20000.
    if (seconds >= how.batch_time.count() / 8 || count >= (std::size_t{1} << 24)) {
      const double per_op = seconds / static_cast<double>(count);
      return std::max<std::size_t>(1, static_cast<std::size_t>(how.batch_time.count() / per_op));
    }
    count *= 4;
  }
}

}  // namespace

summary summarise(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // An even count averages the middle two: 2, 4, 6, 9 give 5.
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

summary measurement::ratio(std::size_t slow, std::size_t fast) const {
  std::vector<double> ratios;
  // Only repeats that both sides have are compared, and a repeat where the fast side's time is
  // zero is skipped.
  for (std::size_t r = 0; r < seconds[slow].size() && r < seconds[fast].size(); ++r)
    if (seconds[fast][r] > 0) ratios.push_back(seconds[slow][r] / seconds[fast][r]);
  return summarise(ratios);
}

summary measurement::time(std::size_t s) const { return summarise(seconds[s]); }

measurement run_interleaved(const std::vector<side>& sides, const plan& how) {
  measurement m;
  m.seconds.resize(sides.size());
  std::vector<std::size_t> counts;
  for (const side& s : sides) {
    counts.push_back(batch_size(s, how));
    if (counts.back() == 0) {
      m.failure = s.name + " failed";
      return m;
    }
  }
  // Operations far slower than a batch get two turns per repeat, not more:
  // the run stays within minutes.
  const bool long_operations = *std::min_element(counts.begin(), counts.end()) <= 1;
  const int turns = long_operations ? std::min(how.turns, 2) : std::max(how.turns, 1);
  for (int r = 0; r < how.repeats; ++r) {
    std::vector<double> fastest(sides.size(), -1);
    for (int t = 0; t < turns; ++t) {
      for (std::size_t k = 0; k < sides.size(); ++k) {
        // The starting side moves by one each turn: with three sides, the second turn of the first
        // repeat starts at side 1.
        const std::size_t i = (k + static_cast<std::size_t>(r * turns + t)) % sides.size();
        const double seconds = timed_batch(sides[i], counts[i]);
        if (seconds < 0) {
          m.failure = sides[i].name + " failed";
          return m;
        }
        const double per_op = seconds / static_cast<double>(counts[i]);
        if (how.every_batch) m.seconds[i].push_back(per_op);
        if (fastest[i] < 0 || per_op < fastest[i]) fastest[i] = per_op;
      }
    }
    if (!how.every_batch)
      for (std::size_t i = 0; i < sides.size(); ++i) m.seconds[i].push_back(fastest[i]);
  }
  return m;
}

}  // namespace vt::bench
