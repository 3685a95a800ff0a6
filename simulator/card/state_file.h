// The token's state file: one versioned binary image of the persistent card state,
// replaced atomically (temporary file, fsync, rename, fsync of the directory).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "simulator/card/card_state.h"

namespace vtsim {

inline constexpr std::uint32_t state_file_version = 1;

bytes serialize_state(const persistent_state& state);
std::optional<persistent_state> deserialize_state(byte_view image, std::string* error);

// The SHA-256 a state file ends with: equal digests, equal states.
using state_digest = std::array<std::uint8_t, 32>;

bool write_state_file(const std::filesystem::path& path, const persistent_state& state, std::string* error,
                      state_digest* written = nullptr);
// A state file is read whole; one larger than any token's state could be
// (STATE_FILE_MAX) is refused unread.
inline constexpr std::uintmax_t STATE_FILE_MAX = 16 * 1024 * 1024;
std::optional<persistent_state> read_state_file(const std::filesystem::path& path, std::string* error,
                                                state_digest* read = nullptr);
// The digest at the end of the file, read without the rest (whether another
// process has written the file since); nullopt when there is no such file.
std::optional<state_digest> read_state_digest(const std::filesystem::path& path);

}  // namespace vtsim
