// The token's object list and its index by handle: after every kind of
// change, the objects walked in order and the objects found by handle must
// be the same set, and nothing that left the list may still be found.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "tests/unit/objects/object_fixtures.h"

#include "pkcs11/objects/pkcs11_object_list.h"

namespace vt {
namespace {

class ObjectList : public ::testing::Test {
 protected:
  CK_OBJECT_HANDLE add(bool token = false, CK_SESSION_HANDLE creator = 1) {
    test::attribute_template t;
    t.klass(CKO_DATA).flag(CKA_TOKEN, token);
    std::shared_ptr<pkcs11_object> o = test::build(t, creator);
    const CK_OBJECT_HANDLE h = o->handle();
    list.add(std::move(o));
    ever.push_back(h);
    return h;
  }

  std::vector<CK_OBJECT_HANDLE> in_order() const {
    std::vector<CK_OBJECT_HANDLE> out;
    for (const pkcs11_object& o : list) out.push_back(o.handle());
    return out;
  }

  // The index agrees with the order: each listed object is found (as
  // itself) and positioned at itself; every other handle ever used is not.
  void expect_in_step() const {
    const std::vector<CK_OBJECT_HANDLE> listed = in_order();
    EXPECT_EQ(listed.size(), list.size());
    const std::set<CK_OBJECT_HANDLE> present(listed.begin(), listed.end());
    for (CK_OBJECT_HANDLE h : ever) {
      SCOPED_TRACE(h);
      const auto found = list.find_by_handle(h);
      if (present.contains(h)) {
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->handle(), h);
        ASSERT_NE(list.position_of(h), list.end());
        EXPECT_EQ(&*list.position_of(h), found.get());
      } else {
        EXPECT_EQ(found, nullptr) << "stale index entry";
        EXPECT_EQ(list.position_of(h), list.end());
      }
    }
  }

  pkcs11_object_list list;
  std::vector<CK_OBJECT_HANDLE> ever;
};

TEST_F(ObjectList, IndexFollowsEveryChange) {
  struct change {
    const char* what;
    std::function<void(pkcs11_object_list&, const std::vector<CK_OBJECT_HANDLE>&)> apply;
    std::vector<std::size_t> survivors;  // positions (among the five made first) left, in order
  };
  const change changes[] = {
      {"unlink first", [](auto& l, auto& made) { l.unlink(l.find_by_handle(made[0]).get()); }, {1, 2, 3, 4}},
      {"unlink middle", [](auto& l, auto& made) { l.unlink(l.find_by_handle(made[2]).get()); }, {0, 1, 3, 4}},
      {"unlink last", [](auto& l, auto& made) { l.unlink(l.find_by_handle(made[4]).get()); }, {0, 1, 2, 3}},
      {"remove session objects of creator 7",
       [](auto& l, auto&) {
         l.remove_if([](const pkcs11_object& o) { return !o.is_token_object() && o.creator() == 7; });
       },
       {0, 2, 4}},
      {"clear", [](auto& l, auto&) { l.clear(); }, {}},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.what);
    list.clear();
    ever.clear();
    add(true);
    add(false, 7);
    add(true, 7);
    add(false, 7);
    add(false, 1);
    const std::vector<CK_OBJECT_HANDLE> first(ever);
    c.apply(list, first);
    std::vector<CK_OBJECT_HANDLE> expected;
    for (std::size_t i : c.survivors) expected.push_back(first[i]);
    EXPECT_EQ(in_order(), expected);
    expect_in_step();
    // What comes later is found too, and goes to the end.
    const CK_OBJECT_HANDLE later = add();
    expected.push_back(later);
    EXPECT_EQ(in_order(), expected);
    expect_in_step();
  }
}

TEST_F(ObjectList, UnlinkOnlyTakesTheObjectItWasGiven) {
  add();
  test::attribute_template t;
  t.klass(CKO_DATA);
  std::shared_ptr<pkcs11_object> stranger = test::build(t);
  EXPECT_EQ(list.unlink(stranger.get()), nullptr);
  EXPECT_EQ(list.unlink(nullptr), nullptr);
  auto member = list.find_by_handle(ever[0]);
  EXPECT_EQ(list.add(member), member.get()) << "adding a member again keeps one entry";
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(list.unlink(member.get()), member);
  EXPECT_EQ(list.unlink(member.get()), nullptr);
  expect_in_step();
}

}  // namespace
}  // namespace vt
