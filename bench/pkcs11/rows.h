#pragma once
// The benchmark's rows: what each side runs, how its output is checked
// against OpenSSL before any timing counts, and what the row is expected to
// show.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/interleaved.h"
#include "bench/pkcs11/subjects.h"

namespace vt::bench {

// What a row that sends no card command should show (card-bound rows are
// reported with their exchange counts and not held to a goal).
enum class goal { none, lead, lead_3x };

// One side of a row, ready to time: its operation, and the check of what one
// operation produced ("" when right).
struct prepared_side {
  side timed;
  std::function<std::string()> check;
};

struct row {
  std::string name;
  std::size_t bytes = 0;  // data per operation, for throughput; 0 for calls
  goal target = goal::lead;
  std::size_t fixed_batch = 0;
  std::function<void(subject&)> prepare;                  // untimed, before the side is made; may be empty
  std::function<prepared_side(subject&)> make;            // the side for one module
  std::function<prepared_side()> openssl;                 // the raw library's side; may be empty
};

struct row_result {
  std::string name;
  std::size_t bytes = 0;
  goal target = goal::none;
  summary ours;             // seconds per operation
  summary peer;
  summary versus_peer;      // peer time / our time, per repeat
  summary versus_openssl;   // OpenSSL time / our time, per repeat; median 0 when not measured
  double exchanges = 0;     // card exchanges in one of our operations
  std::string failure;      // a wrong output or a failed call
};

std::vector<row> all_rows();
row_result measure(const row& r, subject& ours, subject& peer, const plan& how);

// Our C_GetAttributeValue on the token holding `many` objects beside the
// same call on the second token holding `few`, interleaved in this process.
struct scaling_result {
  std::size_t few = 0, many = 0;
  summary few_time, many_time;
  summary many_over_few;  // per repeat
  std::string failure;
};
scaling_result measure_lookup_scaling(subject& ours, std::size_t few, std::size_t many, const plan& how);

}  // namespace vt::bench
