/*
 * Tests the object search behind C_FindObjectsInit and C_FindObjects. init stores a template, and
 * next pages matching handles from a pkcs11_object_list into the caller's buffer, filtered by the
 * session's access level. Before value entries are compared, next asks a completer to fill in
 * values for token objects. The fixture shares one list, one finder and one counting completer
 * across steps. init must come first, and a search that runs out stays done until the next init.
 * The static find serves the library's own look-ups, sees every object and returns at most 64
 * handles.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/unit/objects/object_fixtures.h"

#include "pkcs11/objects/pkcs11_object_completer.h"
#include "pkcs11/objects/pkcs11_object_finder.h"
#include "pkcs11/objects/pkcs11_object_list.h"

namespace vt {
namespace {

using test::attribute_template;
using L = pkcs11_access_level;

// The completer the finder calls. It counts every call. When `result` is CKR_OK it gives an object
// the three bytes "DER" as CKA_VALUE, but only if the object has none. It returns `result` either
// way, so a test can make completion fail.
struct card_values : pkcs11_object_completer {
  int calls = 0;
  CK_RV result = CKR_OK;
  CK_RV complete_object(pkcs11_object& o) override {
    ++calls;
    // The value is written only when absent, so an object's own CKA_VALUE is never replaced; the
    // length 3 leaves out any NUL.
    if (result == CKR_OK && !o.has_attribute(CKA_VALUE)) o.set_attribute(CKA_VALUE, "DER", 3);
    return result;
  }
};

class Finder : public ::testing::Test {
 protected:
  // Returns the handle the list assigned to the new object.
  CK_OBJECT_HANDLE add(attribute_template& t) { return list.add(test::build(t))->handle(); }

  // One C_FindObjects step with a buffer of `max` handles.
  std::vector<CK_OBJECT_HANDLE> step(CK_ULONG max, L level = L::rw_user) {
    std::vector<CK_OBJECT_HANDLE> out(max);
    // found starts at 99, so a next that never writes it leaves 99 entries and fails the caller's
    // comparison.
    CK_ULONG found = 99;
    EXPECT_EQ(finder.next(list, &card, level, out.data(), max, &found), CKR_OK);
    // Trims the buffer to the number of handles next reported.
    out.resize(found);
    return out;
  }

  std::vector<CK_OBJECT_HANDLE> search(attribute_template& t, L level = L::rw_user) {
    // Each search starts a new init, so it begins again at the list head; 100 slots exceed every
    // match count used here.
    EXPECT_EQ(finder.init(t.data(), t.size()), CKR_OK);
    return step(100, level);
  }

  pkcs11_object_list list;
  pkcs11_object_finder finder;
  card_values card;
};

TEST_F(Finder, PagesThroughMatchesAndThenStaysDone) {
  std::vector<CK_OBJECT_HANDLE> data;
  for (int i = 0; i < 5; ++i) {
    data.push_back(add(attribute_template().klass(CKO_DATA)));
    // The secret key sits between data[2] and data[3], so the second page also checks that a
    // non-matching object takes no slot.
    if (i == 2) add(attribute_template().klass(CKO_SECRET_KEY));
  }
  attribute_template t;
  t.klass(CKO_DATA);
  ASSERT_EQ(finder.init(t.data(), t.size()), CKR_OK);
  EXPECT_EQ(step(2), (std::vector<CK_OBJECT_HANDLE>{data[0], data[1]}));
  EXPECT_EQ(step(2), (std::vector<CK_OBJECT_HANDLE>{data[2], data[3]}));
  EXPECT_EQ(step(2), (std::vector<CK_OBJECT_HANDLE>{data[4]}));
  EXPECT_TRUE(step(2).empty());
  add(attribute_template().klass(CKO_DATA));
  // An exhausted search stays done, even though a new matching object was added after it ran out.
  EXPECT_TRUE(step(2).empty());

  // A new init starts again from the head.
  ASSERT_EQ(finder.init(t.data(), t.size()), CKR_OK);
  EXPECT_EQ(step(1), (std::vector<CK_OBJECT_HANDLE>{data[0]}));
}

// With a null buffer and max 0, next only reports the count (5) and still consumes the matches, so
// the following step is empty.
TEST_F(Finder, NullBufferWithoutLimitCountsAndConsumesEveryMatch) {
  for (int i = 0; i < 5; ++i) add(attribute_template().klass(CKO_DATA));
  // A null template with count 0 is an empty template; it matches every object the level may see.
  ASSERT_EQ(finder.init(nullptr, 0), CKR_OK);
  CK_ULONG found = 0;
  EXPECT_EQ(finder.next(list, &card, L::rw_user, nullptr, 0, &found), CKR_OK);
  EXPECT_EQ(found, 5u);
  EXPECT_TRUE(step(10).empty());
}

// The object the search would examine next goes, and one it returned
// already with it: the search goes on with the rest, each object once, and
// takes in what was added meanwhile.
TEST_F(Finder, ASearchWhoseNextObjectIsDestroyedGoesOnWithTheRest) {
  std::vector<CK_OBJECT_HANDLE> h;
  for (int i = 0; i < 5; ++i) h.push_back(add(attribute_template().klass(CKO_DATA)));
  ASSERT_EQ(finder.init(nullptr, 0), CKR_OK);
  ASSERT_EQ(step(2), (std::vector<CK_OBJECT_HANDLE>{h[0], h[1]}));
  // After h[0] and h[1] are returned, h[2] (the next to be examined) and h[0] (already returned)
  // are unlinked. The next page must give h[3] and h[4], and the later addition must not repeat
  // any of them.
  list.unlink(list.find_by_handle(h[2]).get());
  list.unlink(list.find_by_handle(h[0]).get());
  const CK_OBJECT_HANDLE later = add(attribute_template().klass(CKO_DATA));
  EXPECT_EQ(step(2), (std::vector<CK_OBJECT_HANDLE>{h[3], h[4]}));
  // `later` goes before the search reaches it, and `last`, added after, is still picked up.
  list.unlink(list.find_by_handle(later).get());
  const CK_OBJECT_HANDLE last = add(attribute_template().klass(CKO_DATA));
  EXPECT_EQ(step(2), (std::vector<CK_OBJECT_HANDLE>{last}));
  EXPECT_TRUE(step(2).empty());
}

TEST_F(Finder, EmptyTemplateShowsPrivateObjectsToUsersOnly) {
  const auto session_public = add(attribute_template().klass(CKO_DATA));
  const auto token_private = add(attribute_template().klass(CKO_DATA).flag(CKA_TOKEN, true).flag(CKA_PRIVATE, true));
  // No CKA_PRIVATE is given: a private key is private by its class default.
  const auto session_private = add(attribute_template().klass(CKO_PRIVATE_KEY));
  const auto token_public = add(attribute_template().klass(CKO_CERTIFICATE).flag(CKA_TOKEN, true));
  const std::vector<CK_OBJECT_HANDLE> publics{session_public, token_public};
  const std::vector<CK_OBJECT_HANDLE> all{session_public, token_private, session_private, token_public};
  attribute_template empty;
  for (L level : {L::ro_public, L::rw_public, L::rw_so}) EXPECT_EQ(search(empty, level), publics);
  for (L level : {L::ro_user, L::rw_user}) EXPECT_EQ(search(empty, level), all);
  // A level outside the enumeration sees nothing at all.
  EXPECT_TRUE(search(empty, static_cast<L>(-1)).empty());
  EXPECT_EQ(pkcs11_object_finder::find(list, nullptr, 0), all);  // the library's own look-ups see everything
}

TEST_F(Finder, AttributeMatching) {
  // The key's label holds 13 bytes, including a trailing NUL; cert's label ends in "!" instead;
  // data's has no NUL.
  const auto key = add(attribute_template()
                           .klass(CKO_PUBLIC_KEY)
                           .bytes(CKA_LABEL, {'A', ' ', 'p', 'u', 'b', 'l', 'i', 'c', ' ', 'o', 'b', 'j', 0})
                           .bytes(CKA_ID, {1}));
  const auto cert = add(attribute_template().klass(CKO_CERTIFICATE).text(CKA_LABEL, "A public obj!").text(CKA_SUBJECT, "x"));
  const auto data = add(attribute_template().klass(CKO_DATA).text(CKA_LABEL, "A public obj"));
  // A 4-byte class value; the row at 255 expects it to find cert even where CK_ULONG is wider.
  std::uint32_t narrow_cert_class = CKO_CERTIFICATE;

  struct row {
    const char* name;
    attribute_template t;
    std::vector<CK_OBJECT_HANDLE> found;
  };
  std::vector<row> rows;
  // A template label without the NUL matches both key (its stored NUL is ignored) and data, but
  // not cert.
  rows.push_back({"label ignores a stored NUL only", std::move(attribute_template().text(CKA_LABEL, "A public obj")),
                  {key, data}});
  // The same label with its NUL finds only key, whose stored bytes are identical.
  rows.push_back({"label with its NUL", std::move(attribute_template().bytes(
                                            CKA_LABEL, {'A', ' ', 'p', 'u', 'b', 'l', 'i', 'c', ' ', 'o', 'b', 'j', 0})),
                  {key}});
  // data has no CKA_SUBJECT and still matches; cert matches by value.
  rows.push_back({"absent subject matches", std::move(attribute_template().text(CKA_SUBJECT, "x")), {cert, data}});
  rows.push_back({"absent container name matches",
                  std::move(attribute_template().klass(CKO_PUBLIC_KEY).text(CKA_CONTAINER_NAME, "c")), {key}});
  // Unlike subject and container name, a missing CKA_ID is no match, so only key is found.
  rows.push_back({"absent id does not match", std::move(attribute_template().bytes(CKA_ID, {1})), {key}});
  rows.push_back({"integer of another width",
                  std::move(attribute_template().raw(CKA_CLASS, &narrow_cert_class, sizeof narrow_cert_class)),
                  {cert}});
  // A CKA_CLASS entry with no value and length 0 matches no object.
  rows.push_back({"integer without a value", std::move(attribute_template().raw(CKA_CLASS, nullptr, 0)), {}});
  // Each entry alone matches something, but no object matches both.
  rows.push_back({"every entry must match",
                  std::move(attribute_template().klass(CKO_DATA).text(CKA_LABEL, "A public obj!")), {}});
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(search(r.t), r.found);
  }
}

// CKA_VALUE and CKA_MODULUS are compared after the token object has been
// completed from the card; session objects are compared as they are.
TEST_F(Finder, ValueEntriesCompleteTokenObjectsFirst) {
  // The token certificate holds no CKA_VALUE until the completer gives it "DER".
  const auto token_cert = add(attribute_template().klass(CKO_CERTIFICATE).flag(CKA_TOKEN, true));
  const auto session_data = add(attribute_template().klass(CKO_DATA).text(CKA_VALUE, "DER"));
  add(attribute_template().klass(CKO_DATA).text(CKA_VALUE, "other"));

  attribute_template by_value;
  by_value.text(CKA_VALUE, "DER");
  EXPECT_EQ(search(by_value), (std::vector<CK_OBJECT_HANDLE>{token_cert, session_data}));
  // Only the token object reached the completer; session_data matched on the value it was built
  // with.
  EXPECT_EQ(card.calls, 1);

  attribute_template any_value;
  // An empty CKA_VALUE together with the certificate class finds the certificate.
  any_value.klass(CKO_CERTIFICATE).text(CKA_VALUE, "");
  EXPECT_EQ(search(any_value), (std::vector<CK_OBJECT_HANDLE>{token_cert}));
  // Still 1: this second search does not call the completer for the object the first search
  // completed.
  EXPECT_EQ(card.calls, 1);

  // Both entries count: no object has this modulus.
  attribute_template both;
  // CKA_VALUE alone would match two objects; CKA_MODULUS {0x01} matches none, so the pair matches
  // nothing.
  both.bytes(CKA_MODULUS, {0x01}).text(CKA_VALUE, "DER");
  EXPECT_TRUE(search(both).empty());
}

// The completer fails, so the token certificate is no match, and the failure is not returned to
// the caller: search still expects CKR_OK.
TEST_F(Finder, FailedCompletionIsNoMatch) {
  add(attribute_template().klass(CKO_CERTIFICATE).flag(CKA_TOKEN, true));
  card.result = CKR_DEVICE_ERROR;
  attribute_template by_value;
  by_value.klass(CKO_CERTIFICATE).text(CKA_VALUE, "DER");
  EXPECT_TRUE(search(by_value).empty());
  EXPECT_EQ(card.calls, 1);
}

// next before any init is refused, a null count pointer is refused, and init with a null template
// but a count of 1 is refused.
TEST_F(Finder, StepErrors) {
  CK_ULONG found = 0;
  EXPECT_EQ(finder.next(list, &card, L::rw_user, nullptr, 0, &found), CKR_OPERATION_NOT_INITIALIZED);
  ASSERT_EQ(finder.init(nullptr, 0), CKR_OK);
  EXPECT_EQ(finder.next(list, &card, L::rw_user, nullptr, 0, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(finder.init(nullptr, 1), CKR_ARGUMENTS_BAD);
}

// Seventy keys match, and find returns the first 64 in list order.
TEST_F(Finder, InternalFindStopsAt64) {
  std::vector<CK_OBJECT_HANDLE> h;
  for (int i = 0; i < 70; ++i) h.push_back(add(attribute_template().klass(CKO_SECRET_KEY).text(CKA_ID, "k")));
  attribute_template t;
  t.text(CKA_ID, "k");
  const auto found = pkcs11_object_finder::find(list, t.data(), t.size());
  EXPECT_EQ(found, std::vector<CK_OBJECT_HANDLE>(h.begin(), h.begin() + 64));
}

}  // namespace
}  // namespace vt
