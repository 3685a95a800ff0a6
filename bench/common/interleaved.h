#pragma once
// Side-by-side timing: each side's operation runs in batches, the sides take
// turns batch by batch (the first place rotating from one turn to the next),
// so that they see the same machine at the same moments. A repeat is a few
// such turns; it gives each side its wall-clock time per operation in its
// fastest batch of the repeat (a batch cut short by another process taking
// the processor says nothing about either side), or, with `every_batch`,
// one time per batch (operations that wait for a card, whose waits are part
// of what is measured). A comparison is the ratio of two sides' times
// within each repeat (or batch), summarised by median, minimum and maximum.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vt::bench {

struct side {
  std::string name;
  std::function<bool()> operation;     // one operation; false when it failed
  std::function<void()> before_batch;  // untimed; may be empty
  std::function<void()> after_batch;   // untimed; may be empty
};

struct plan {
  int repeats = 11;
  int turns = 1;                                    // batches per side in one repeat
  std::chrono::duration<double> batch_time{0.02};  // aimed at per batch and side
  std::size_t fixed_batch = 0;                      // non-zero: exactly this many operations per batch
  bool every_batch = false;                         // every batch a sample, not a repeat's fastest
};

struct summary {
  double median = 0;
  double min = 0;
  double max = 0;
};

struct measurement {
  std::vector<std::vector<double>> seconds;  // per side, per repeat (or batch): seconds per operation
  std::string failure;                       // empty when every operation succeeded

  [[nodiscard]] bool ok() const { return failure.empty(); }
  // Per repeat, time of side `slow` over time of side `fast`, summarised:
  // above 1 means `fast` is faster.
  [[nodiscard]] summary ratio(std::size_t slow, std::size_t fast) const;
  [[nodiscard]] summary time(std::size_t s) const;
};

measurement run_interleaved(const std::vector<side>& sides, const plan& how);

summary summarise(std::vector<double> values);

}  // namespace vt::bench
