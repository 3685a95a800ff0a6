// A virtual token: the card, its state file, and the fault injection and
// observation hooks that tests and benchmarks use.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/vtsim/bytes.h"

namespace vtsim {

struct token_options {
  std::string serial{};  // 16 characters for data item 0x0101 bytes 96-111; empty: random hexadecimal digits
  // 32 characters whose bytes are device keys 1 to 3 of a blank token.
  std::string device_key = "90901919282837374646505020206868";
  std::uint32_t sm_expected = 1;  // data item 0x0109: non-zero asks hosts for secure messaging
  std::uint32_t total_memory = 128 * 1024;
  std::array<std::uint8_t, 6> versions{1, 0, 2, 5, 0x00, 0x01};  // data item 0x0102
  std::filesystem::path state_file{};  // empty: the token lives in memory only
};

enum class fault_kind {
  force_status,    // answer `status` alone; the command is not executed
  drop_response,   // execute, then answer nothing at all
  short_response,  // execute, then keep only the first `length` bytes of the response
  long_response,   // append `length` filler bytes to the plain response data (before any wrapping)
  short_data,      // keep only the first `length` bytes of the plain response data; the status stays
  corrupt_mac,     // flip a bit of the MAC of a wrapped response
  delay,           // wait `delay` before answering
};

struct fault {
  fault_kind kind = fault_kind::force_status;
  std::uint16_t status = 0x6F00;
  std::size_t length = 1;
  std::chrono::microseconds delay{0};
  unsigned skip = 0;                // matching exchanges let through unchanged first
  unsigned count = 1;               // exchanges affected; 0 means every following one
  std::optional<std::uint8_t> ins{};  // only commands with this instruction byte
};

struct trace_entry {
  bytes command;
  bytes response;
};

// The answer to reset of every simulated token (T=1).
bytes token_atr();

class token {
 public:
  // A blank token as it leaves the factory; its state file (if any) is written at once.
  static std::shared_ptr<token> create(const token_options& options, std::string* error = nullptr);
  // The token kept in a state file.
  static std::shared_ptr<token> open(const std::filesystem::path& state_file, std::string* error = nullptr);
  // Opens the state file when it exists, else creates a blank token there.
  static std::shared_ptr<token> open_or_create(const token_options& options, std::string* error = nullptr);
  // A token in memory with a copy of this one's persistent state, freshly
  // powered: no state file, no faults, counters or trace.
  std::shared_ptr<token> copy() const;

  ~token();
  token(const token&) = delete;
  token& operator=(const token&) = delete;

  // A token kept in a file may be served by several processes at once, as
  // programs share one card: each has a token object of its own, and the
  // file holds the persistent state they share. hold() gives the calling
  // holder the token alone (the other holders of this process, and every
  // other process, wait; the state is read again when another process has
  // changed it) until release(); changes are written to the file as they
  // are made. A PC/SC transaction holds the token so. A token in memory has
  // no other process to wait for.
  void hold();
  void release();

  // One exchange: command APDU in, response APDU (data, SW1, SW2) out; empty
  // when dropped. The exchange holds the token for itself unless the calling
  // thread holds it, or `caller_holds` says the caller does (a transaction
  // begun in another thread). The direct file access below holds it the same
  // way, unless some holder of this process has it.
  bytes transmit(byte_view command, bool caller_holds = false);
  // Power cycle: verified PINs, secure-messaging keys, session keys and the current directory are lost.
  void reset();
  bytes atr() const;
  std::string serial() const;
  const std::filesystem::path& state_file() const;
  std::uint64_t save_failures() const;

  void inject(const fault& f);
  void clear_faults();

  // Direct access to the persistent file tree for tests that plant damaged
  // layouts: no exchange, no access rule, no secure messaging. `path` names
  // the nodes from the master file down, separated by '/': each a name or an
  // identifier written 0xHHHH ("root/mscp/cmapfile", "root/mscp/0x4400").
  // The content of a data file, or nullopt when there is none at `path`.
  std::optional<bytes> file_content(std::string_view path) const;
  // Replaces a data file's content (its size follows); false when there is
  // no data file at `path`.
  bool set_file_content(std::string_view path, byte_view content);
  // Removes a file (not a directory); false when there is none at `path`.
  bool remove_file(std::string_view path);
  // Every file below the master file, by its path (a file without a name by
  // its identifier), with what it holds: a data file its content; a key file
  // its key's algorithm (big-endian) and public part, then 1 when a private
  // part is there, else 0. For tests that compare whole card states.
  std::map<std::string, bytes> files() const;

  std::uint64_t exchanges() const;
  std::uint64_t exchanges(std::uint8_t ins) const;
  void clear_counters();
  // Tracing keeps every exchange in memory until cleared; off by default.
  void set_tracing(bool on);
  std::vector<trace_entry> trace() const;
  void clear_trace();

  struct impl;

 private:
  explicit token(std::unique_ptr<impl> state);
  std::unique_ptr<impl> impl_;
};

}  // namespace vtsim
