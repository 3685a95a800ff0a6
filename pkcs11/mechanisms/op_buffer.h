// op_buffer: input a context has taken but not yet processed (a partial
// block between update calls, a held-back block). A heap block with a read
// and a write position; its contents are wiped before the block is freed,
// as it may hold plaintext.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vt {

class op_buffer {
 public:
  op_buffer() = default;
  op_buffer(const op_buffer&) = delete;
  op_buffer& operator=(const op_buffer&) = delete;
  ~op_buffer() { clear(); }

  // The first append allocates twice its length; later ones move the unread
  // bytes to the front and grow the block to unread + twice the appended
  // length when it is too small.
  void append(std::span<const std::uint8_t> bytes);
  // The unread bytes.
  [[nodiscard]] std::span<const std::uint8_t> unread() const {
    return {block_.get() + read_, write_ - read_};
  }
  // Advances the read position by n (at most size()).
  void consume(std::size_t n);
  // Frees the block.
  void clear();
  [[nodiscard]] std::size_t size() const { return write_ - read_; }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t capacity_ = 0;
  std::size_t read_ = 0;
  std::size_t write_ = 0;
};

}  // namespace vt
