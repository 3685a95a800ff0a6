/*
 * Keeps unread bytes in one zero-filled heap block, compacting and growing it on append. Any
 * region is zeroized before it is released or left stale.
 */
#include <algorithm>
#include <cstring>

#include "pkcs11/mechanisms/op_buffer.h"

#include <mbedtls/platform_util.h>

namespace vt {

void op_buffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (!block_) {
    capacity_ = 2 * bytes.size();
    block_ = std::make_unique<std::uint8_t[]>(capacity_);  // zero-filled
    read_ = write_ = 0;
  } else {
    const std::size_t unread = size();
    if (read_ != 0) {
      std::memmove(block_.get(), block_.get() + read_, unread);
      // Zeroes the tail the move left behind, from the new end up to the old write position. With
      // read 15 and write 20, five bytes move and bytes 5 to 19 are cleared.
      mbedtls_platform_zeroize(block_.get() + unread, write_ - unread);
      read_ = 0;
      write_ = unread;
    }
    if (capacity_ - write_ < bytes.size()) {
      // Example: 5 unread bytes in a 20-byte block with 30 more appended gives a 65-byte block.
      const std::size_t grown = unread + 2 * bytes.size();
      auto bigger = std::make_unique<std::uint8_t[]>(grown);
      std::memcpy(bigger.get(), block_.get(), unread);
      mbedtls_platform_zeroize(block_.get(), capacity_);
      block_ = std::move(bigger);
      capacity_ = grown;
    }
  }
  std::memcpy(block_.get() + write_, bytes.data(), bytes.size());
  write_ += bytes.size();
}

void op_buffer::consume(std::size_t n) { read_ += std::min(n, size()); }

void op_buffer::clear() {
  if (block_) mbedtls_platform_zeroize(block_.get(), capacity_);
  block_.reset();
  capacity_ = read_ = write_ = 0;
}

}  // namespace vt
