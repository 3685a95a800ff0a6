// An operation buffer may hold plaintext: no block it gives back to the heap,
// and no byte it has moved past, may still hold what was appended. This
// program replaces the global array new and delete to look at every block the
// buffer frees, just before it is freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <new>
#include <vector>

#include "pkcs11/mechanisms/op_buffer.h"

namespace {

struct heap_watch {
  bool on = false;
  std::map<void*, std::size_t> sizes;  // live array blocks made while watching
  int freed = 0;
  int freed_with_data = 0;  // freed blocks with a non-zero byte
};

heap_watch& watch() {
  static heap_watch w;
  return w;
}

void* allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  heap_watch& w = watch();
  if (w.on) {
    w.on = false;  // the map's own nodes are not watched
    w.sizes[p] = n;
    w.on = true;
  }
  return p;
}

void release(void* p) noexcept {
  heap_watch& w = watch();
  if (auto it = w.sizes.find(p); p != nullptr && it != w.sizes.end()) {
    const auto* bytes = static_cast<const unsigned char*>(p);
    ++w.freed;
    if (std::any_of(bytes, bytes + it->second, [](unsigned char b) { return b != 0; })) ++w.freed_with_data;
    const bool was_on = w.on;
    w.on = false;
    w.sizes.erase(it);
    w.on = was_on;
  }
  std::free(p);
}

}  // namespace

void* operator new[](std::size_t n) { return allocate(n); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace vt {
namespace {

const std::vector<std::uint8_t> secret(24, 0xA5);

class op_buffer_wipe : public ::testing::Test {
 protected:
  void SetUp() override { watch() = heap_watch{}; watch().on = true; }
  void TearDown() override { watch().on = false; }
};

TEST_F(op_buffer_wipe, blocks_are_wiped_when_grown_cleared_or_destroyed) {
  {
    op_buffer buf;
    buf.append(secret);                                   // first block
    buf.append(std::span(secret).first(4));               // fits
    buf.append(secret);                                   // grows: the first block is freed
    EXPECT_EQ(watch().freed, 1);
    buf.clear();                                          // the second block is freed
    EXPECT_EQ(watch().freed, 2);
    buf.append(secret);
  }                                                       // the destructor frees the third
  EXPECT_EQ(watch().freed, 3);
  EXPECT_EQ(watch().freed_with_data, 0);
}

// Moving the unread bytes to the front wipes what they leave behind, so
// consumed plaintext does not linger in a block that lives on.
TEST_F(op_buffer_wipe, compaction_wipes_the_bytes_it_moves_past) {
  op_buffer buf;
  buf.append(std::span(secret).first(8));  // capacity 16
  buf.consume(6);
  const std::uint8_t one = 0x01;
  buf.append(std::span(&one, 1));          // 2 unread move to the front, then 1 more
  ASSERT_EQ(buf.size(), 3u);
  const std::span block(buf.unread().data(), buf.capacity());  // reading starts at the front again
  EXPECT_TRUE(std::all_of(block.begin() + 3, block.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(block[2], 0x01);
}

}  // namespace
}  // namespace vt
