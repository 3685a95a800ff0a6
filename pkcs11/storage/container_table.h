// What "read all containers" hands back: the whole "cmapfile", the number of
// valid containers and the "contInfo" records 0 up to the highest valid
// index (records above it stay zero).
#pragma once

#include <array>
#include <cstddef>

#include "pkcs11/storage/card_layout.h"
#include "pkcs11/storage/container_info_record.h"
#include "pkcs11/storage/container_map_record.h"

namespace vt {

struct container_table {
  std::array<container_map_record, layout::CONTAINER_SLOTS> map{};
  std::array<container_info_record, layout::CONTAINER_SLOTS> info{};
  std::size_t valid = 0;  // map records with flag bit 0
  int highest = -1;       // highest valid index, -1 when there is none
};

}  // namespace vt
