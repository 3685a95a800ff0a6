// Registry bookkeeping that needs no PC/SC service: devices registered on
// handed-in handles (which the registry never releases).
#include <gtest/gtest.h>

#include "device/device_registry.h"

namespace vt {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto* d : {a, b, c})
      if (d != nullptr) unregister_device(d);
    device_cursor() = nullptr;
  }
  device_sc_manager& reg = device_registry();
  device_winscard* a = reg.add_device("Reader A", 0, 0);
  device_winscard* b = reg.add_device("Reader B", 0, 0);
  device_winscard* c = reg.add_device("Reader C", 0, 0);
};

TEST_F(RegistryTest, CheckAndFindByExactName) {
  EXPECT_EQ(check_device(b), 0);
  EXPECT_EQ(check_device(nullptr), 1);
  device_winscard stray("Reader B", 0);
  EXPECT_EQ(check_device(&stray), 2);
  EXPECT_EQ(find_device("Reader B"), b);
  EXPECT_EQ(find_device("reader b"), nullptr);
  EXPECT_EQ(find_device("Reader"), nullptr);
  EXPECT_EQ(reg.find_or_add("Reader C"), c);
  EXPECT_EQ(reg.device_count(), 3);
  EXPECT_EQ(unregister_device(&stray), 1);
}

TEST_F(RegistryTest, UnregisteringTheDeviceUnderTheCursorMovesItOn) {
  mk_node*& cursor = device_cursor();
  ASSERT_EQ(reg.first(cursor), a);
  ASSERT_EQ(reg.next(cursor), b);
  ASSERT_EQ(unregister_device(b), 0);
  b = nullptr;
  EXPECT_EQ(reg.device_of(cursor), c);
  EXPECT_EQ(check_device(a), 0);
  EXPECT_EQ(reg.next(cursor), nullptr);
  // A null cursor starts again at the head.
  EXPECT_EQ(reg.next(cursor), a);
}

TEST_F(RegistryTest, RemovingByNameDestroysOnlyThatDevice) {
  EXPECT_EQ(reg.remove_by_name("Reader A"), 0);
  a = nullptr;
  EXPECT_EQ(find_device("Reader A"), nullptr);
  EXPECT_EQ(reg.remove_by_name("no such reader"), 0);
  EXPECT_EQ(reg.device_count(), 2);
  EXPECT_EQ(reg.remove_device(nullptr), 1);
}

}  // namespace
}  // namespace vt
