// The token's state file: one versioned binary image of the persistent card state,
// replaced atomically (temporary file, fsync, rename, fsync of the directory).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "simulator/card/card_state.h"

namespace vtsim {

inline constexpr std::uint32_t state_file_version = 1;

bytes serialize_state(const persistent_state& state);
std::optional<persistent_state> deserialize_state(byte_view image, std::string* error);

bool write_state_file(const std::filesystem::path& path, const persistent_state& state, std::string* error);
std::optional<persistent_state> read_state_file(const std::filesystem::path& path, std::string* error);

}  // namespace vtsim
