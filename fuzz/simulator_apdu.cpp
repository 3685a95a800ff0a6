// The simulator's APDU parser, and the simulated card behind it: the first
// command is checked against the parser's invariants (the fields it gives
// cover the raw bytes exactly), then every command of the input goes through
// a fresh blank token, each a byte string with its length first.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "simulator/card/command_apdu.h"
#include "simulator/vtsim/token.h"

namespace {

void check_parse(vtsim::byte_view raw) {
  const auto c = vtsim::command_apdu::parse(raw);
  if (!c) return;
  using vt::fuzz::require;
  require(c->raw.data() == raw.data() && c->raw.size() == raw.size());
  require(c->header_length == 4 || c->header_length == 5 || c->header_length == 7);
  if (!c->data.empty()) {
    require(c->data.data() == raw.data() + c->header_length);
    require(c->header_length + c->data.size() <= raw.size());
  }
  const std::size_t le_bytes = raw.size() - (c->data.empty() ? 4 : c->header_length + c->data.size());
  require(le_bytes <= 3);
  require(c->le.has_value() == (le_bytes != 0));
  if (c->le) require(*c->le >= 1 && *c->le <= 65536);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vt::fuzz::input in(data, size);
  auto token = vtsim::token::create({.serial = "FUZZ000000000001"});
  bool first = true;
  while (!in.empty()) {
    const std::vector<std::uint8_t> command = in.long_chunk();
    if (first) check_parse(command);
    first = false;
    const vtsim::bytes answer = token->transmit(command);
    vt::fuzz::require(answer.size() >= 2);
  }
  return 0;
}
