#include <gtest/gtest.h>

#include <vector>

#include "pkcs11/mechanisms/op_buffer.h"

namespace vt {
namespace {

// Appends and reads interleaved so that the block is compacted and grown;
// the unread bytes always come out in order.
TEST(op_buffer, keeps_unread_bytes_in_order_while_growing) {
  op_buffer buf;
  std::vector<std::uint8_t> expected;
  std::uint8_t next = 0;
  auto append = [&](std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = next++;
    buf.append(bytes);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  };
  append(5);
  EXPECT_EQ(buf.capacity(), 10u);
  buf.consume(3);
  expected.erase(expected.begin(), expected.begin() + 3);
  append(7);  // 2 unread moved to the front, 9 needed: fits in 10
  EXPECT_EQ(buf.capacity(), 10u);
  append(4);  // 13 needed: grown to 9 + 8
  EXPECT_EQ(buf.capacity(), 17u);
  buf.consume(10);
  expected.erase(expected.begin(), expected.begin() + 10);
  append(100);
  ASSERT_EQ(buf.size(), expected.size());
  EXPECT_EQ(std::vector<std::uint8_t>(buf.unread().begin(), buf.unread().end()), expected);
  buf.clear();
  EXPECT_EQ(buf.size(), 0u);
  EXPECT_EQ(buf.capacity(), 0u);
}

}  // namespace
}  // namespace vt
