// One command APDU and, after the exchange, its status. Built per command by
// the protocol classes, wrapped by secure messaging when its class asks for
// it, then encoded by encode_apdu.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vt {

// ISO 7816-4 cases: short 1 to 4, extended 0x12 to 0x14, and 0x22 to 0x24
// which encode_apdu resolves to short or extended by the lengths.
enum apdu_case : int {
  APDU_CASE_1 = 1,
  APDU_CASE_2 = 2,
  APDU_CASE_3 = 3,
  APDU_CASE_4 = 4,
  APDU_CASE_2_EXT = 0x12,
  APDU_CASE_3_EXT = 0x13,
  APDU_CASE_4_EXT = 0x14,
  APDU_CASE_2_AUTO = 0x22,
  APDU_CASE_3_AUTO = 0x23,
  APDU_CASE_4_AUTO = 0x24,
};

struct apdu_record {
  int apdu_case = APDU_CASE_1;
  std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  std::uint32_t lc = 0;  // command data length as encoded; must equal data.size()
  std::uint32_t le = 0;  // expected response length; 0 in a short case means 256
  std::vector<std::uint8_t> data;
  std::string_view name;  // the command's name, for diagnostics

  apdu_record() = default;
  apdu_record(std::string_view command_name, int c, std::uint8_t cla_, std::uint8_t ins_,
              std::uint8_t p1_, std::uint8_t p2_)
      : apdu_case(c), cla(cla_), ins(ins_), p1(p1_), p2(p2_), name(command_name) {}
  apdu_record(const apdu_record&) = delete;
  apdu_record& operator=(const apdu_record&) = delete;
  // Command data may hold PINs and keys.
  ~apdu_record();

  // Replaces the data (wiping the old bytes) and sets lc to its length.
  void set_data(std::vector<std::uint8_t> bytes);
  void wipe_data();
};

// Resolves an automatic case, checks the record and writes the command into
// `out`. Returns 0 with `length` set, APDU_BAD_RECORD for a record that breaks
// its case's rules, or APDU_BUFFER_TOO_SMALL.
int encode_apdu(apdu_record& rec, std::span<std::uint8_t> out, std::size_t& length);

}  // namespace vt
