#pragma once
// How many card exchanges (APDUs) our module spends on the calls that talk
// to the token, read from the simulated token's counters.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench/pkcs11/subjects.h"

namespace vt::bench {

struct exchange_count {
  std::string call;
  std::optional<std::uint64_t> exchanges;  // none: the call is not available yet
  std::string note;
};

// Starts our module afresh (C_Finalize, C_Initialize) so that "first" means
// first; the subject's session and keys are gone afterwards.
std::vector<exchange_count> count_card_exchanges(subject& ours);

}  // namespace vt::bench
