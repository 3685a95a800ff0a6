// The checker on a layout the module's store made, and on that layout
// damaged through the simulator's state (never through the module): each
// damage is one problem, named, and nothing else is reported against it.
#include <functional>
#include <sstream>

#include "cardos/zcosapi_pinmgr.h"
#include "pkcs11/storage/file_id_hash.h"
#include "pkcs11/storage/record_bytes.h"
#include "tests/card/objstore/object_material.h"
#include "tests/card/storage/store_fixture.h"
#include "tools/card_checker/card_check.h"

namespace vt::test {
namespace {

using checker::severity;

// Simulator path prefix of the directory the store keeps its files in; patch and drop name files
// under it.
constexpr char MSCP[] = "root/mscp/";

// Puts each line on its own indented line for failure messages.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "\n  " + l;
  return out;
}

// Changes bytes of a file of "mscp" in the simulator's state.
void patch(vtsim::token& t, const std::string& file, std::size_t at, const bytes& with) {
  // The whole file is read, changed in a copy and written back, so only the given bytes differ;
  // the range must lie inside the file.
  auto content = t.file_content(MSCP + file);
  ASSERT_TRUE(content) << file;
  ASSERT_LE(at + with.size(), content->size());
  std::copy(with.begin(), with.end(), content->begin() + static_cast<std::ptrdiff_t>(at));
  ASSERT_TRUE(t.set_file_content(MSCP + file, *content));
}
// Removes the file from the simulator; a fatal failure ends only this helper, so callers check
// HasFatalFailure.
void drop(vtsim::token& t, const std::string& file) { ASSERT_TRUE(t.remove_file(MSCP + file)) << file; }

class CheckerTest : public StoreTest {
 protected:
  // Two containers (one with a signature key pair and its certificate, one
  // with an exchange key pair), a public and a private data object, a secret
  // key and a standalone certificate; then nobody is logged in.
  void SetUp() override {
    // A fatal failure in StoreTest's SetUp leaves no store or device to build on, so the rest is
    // skipped.
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    add_containers(2, "c");
    ASSERT_EQ(store->generate_key_pair(0, layout::KEY_SPEC_SIGNATURE, 256), CARD_OK);
    ASSERT_EQ(store->store_container_certificate(0, layout::KEY_SPEC_SIGNATURE, CERT_DER), CARD_OK);
    ASSERT_EQ(store->generate_key_pair(1, layout::KEY_SPEC_EXCHANGE, 256), CARD_OK);
    add_data("public data", false, pattern(40));
    add_data("private data", true, pattern(12));
    secret_key_record secret;
    secret.set_label(as_bytes("aes"));
    secret.key_type = 0x1F;
    secret.set_key(pattern(16));
    ASSERT_EQ(store->add_secret_record(secret), CARD_OK);
    std::string name;
    ASSERT_EQ(store->store_standalone_certificate(CERT_DER, name), CARD_OK);
    // Clears the card's security state so each check starts with nobody logged in.
    ASSERT_EQ(zcosapi_pinmgr(dev).ClearSecureState(), CARD_OK);
  }

  // The record goes in first and its value is then written under r.index, into the public or
  // private value file as is_private says.
  void add_data(std::string_view label, bool is_private, const bytes& value) {
    data_object_record r;
    r.set_label(as_bytes(label));
    r.flags = is_private ? DATA_FLAG_PRIVATE : 0;
    r.value_size = static_cast<std::uint32_t>(value.size());
    ASSERT_EQ(store->add_data_record(r), CARD_OK);
    ASSERT_EQ(store->write_data_value(r.index, is_private, value), CARD_OK);
  }

  // With no PIN the checker reads only what needs no login and lists the rest as skipped.
  checker::report check(std::optional<std::string_view> pin = std::nullopt) {
    return checker::check_token(dev, pin);
  }

};

TEST_F(CheckerTest, TheModulesLayoutIsConsistentAndSaysWhatItSkipped) {
  // Without a PIN there are no problems and no notes, only the two skipped items.
  const checker::report without_pin = check();
  EXPECT_TRUE(without_pin.consistent()) << joined(without_pin.texts(severity::problem));
  EXPECT_EQ(without_pin.texts(severity::note), std::vector<std::string>{});
  // What only the PIN opens: private data values and the secret-key records.
  EXPECT_EQ(without_pin.texts(severity::skipped),
            (std::vector<std::string>{
                "the secret-key records (\"keyObjects\") were not read: no user PIN was given",
                "the values of 1 private data object(s) were not read: no user PIN was given"}));

  // With the user PIN nothing is skipped.
  const checker::report with_pin = check(USER_PIN);
  EXPECT_TRUE(with_pin.consistent()) << joined(with_pin.texts(severity::problem));
  EXPECT_EQ(with_pin.texts(severity::skipped), std::vector<std::string>{});
  // The check leaves nobody logged in.
  bytes state(8);
  std::size_t length = 0;
  ASSERT_EQ(zcosapi_filemgr(dev).GetData(0x0108, state, length), CARD_OK);
  EXPECT_EQ(state[1], 0);

  std::ostringstream text;
  checker::print(with_pin, text);
  // The printed report carries the summary line with the problem count.
  EXPECT_NE(text.str().find("The layout is consistent: 0 problems"), std::string::npos) << text.str();
}

TEST_F(CheckerTest, AWrongPinSkipsThePrivateValuesAndSaysSo) {
  // A refused PIN is not a problem: the report stays consistent and the second skipped item gives
  // the reason with the tries the card reports.
  const checker::report r = check("not the pin");
  EXPECT_TRUE(r.consistent());
  const auto skipped = r.texts(severity::skipped);
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_NE(skipped[1].find("private data object(s) were not read: the user PIN was refused (9 tries left)"),
            std::string::npos)
      << skipped[1];
}

// A public key stored by itself, as the module writes one: its private key
// has no type in "contInfo" and its private key file holds nothing.
TEST_F(CheckerTest, APublicKeyStoredAloneIsConsistent) {
  // 144 bytes: the bit length 256 as a little-endian word at offset 0, the X coordinate (EC_POINT
  // bytes 1 to 32) at offset 40 and the rest of EC_POINT, Y, at offset 108.
  std::array<std::uint8_t, 144> pub{};
  store_le32(pub, 0, 256);
  std::copy(EC_POINT.begin() + 1, EC_POINT.begin() + 33, pub.begin() + 4 + 36);
  std::copy(EC_POINT.begin() + 33, EC_POINT.end(), pub.begin() + 72 + 36);
  ASSERT_EQ(store->import_ec_public_key(1, layout::KEY_SPEC_SIGNATURE, pub), CARD_OK);
  container_info_record info;
  ASSERT_EQ(store->read_container_info_record(1, info), CARD_OK);
  // Clearing the private key's type leaves container 1 with its public key only, the shape the
  // test calls stored alone.
  info.private_key(layout::KEY_SPEC_SIGNATURE).key_type = KEY_TYPE_NONE;
  ASSERT_EQ(store->write_container_info_record(1, info), CARD_OK);

  const checker::report r = check(USER_PIN);
  EXPECT_TRUE(r.consistent()) << joined(r.texts(severity::problem));
  EXPECT_EQ(r.texts(severity::note), std::vector<std::string>{});
  // The finding appears among the ok entries, not as a note.
  EXPECT_NE(joined(r.texts(severity::ok))
                .find("container 1 (\"c\"): the signature public key stored alone, of 256 bits: its public key file "
                      "holds it"),
            std::string::npos)
      << joined(r.texts(severity::ok));
}

// One damage done to the simulator's files and a piece of the text expected in the single problem
// it causes.
struct damage {
  const char* name;
  // Works on the token directly, never through the module.
  std::function<void(vtsim::token&)> apply;
  const char* problem;  // a piece of the one problem expected
};

// Makes gtest print a damage by its name in failure messages.
void PrintTo(const damage& d, std::ostream* out) { *out << d.name; }

class DamagedLayout : public CheckerTest, public ::testing::WithParamInterface<damage> {};

TEST_P(DamagedLayout, IsOneProblemNamedPlainly) {
  // A failed ASSERT in patch or drop ends only apply, so the fatal failure is checked before
  // running the checker.
  GetParam().apply(*token);
  if (HasFatalFailure()) return;
  const checker::report r = check(USER_PIN);
  const auto problems = r.texts(severity::problem);
  // Exactly one problem: a damage must not also raise reports against other objects.
  ASSERT_EQ(problems.size(), 1u) << joined(problems);
  EXPECT_NE(problems[0].find(GetParam().problem), std::string::npos) << problems[0];
}

// KeySizeDisagrees writes 0x00, 0x08, the little-endian 0x0800 or 2048; DataValueSizeDisagrees
// writes 41 against the 40 bytes add_data stored in "pub00".
const damage DAMAGES[] = {
    {"PrivateKeyFileGone", [](vtsim::token& t) { drop(t, "0x4201"); },
     "exchange key pair of 256 bits: its private key file 0x4201 is missing"},
    {"KeySizeDisagrees", [](vtsim::token& t) { patch(t, "cmapfile", 86 + 84, {0x00, 0x08}); },  // 2048 bits
     "of 2048 bits: its public key file 0x4101 holds a key of 256 bits; its private key file 0x4201 holds a key of "
     "256 bits"},
    {"InfoRecordMagicBroken", [](vtsim::token& t) { patch(t, "contInfo", 566, {'x'}); },
     "\"contInfo\" record is damaged"},
    {"InfoFileGone", [](vtsim::token& t) { drop(t, "contInfo"); },
     "\"contInfo\" is missing while \"cmapfile\" records 2"},
    {"CertificateFlagCleared", [](vtsim::token& t) { patch(t, "contInfo", 134, {0}); },
     "file \"ksc00\" is on the card but \"contInfo\" does not record it"},
    {"CertificateFileGone", [](vtsim::token& t) { drop(t, "ksc00"); },
     "is recorded in \"contInfo\" but its file \"ksc00\" is missing"},
    {"DataValueFileGone", [](vtsim::token& t) { drop(t, "pub00"); }, "its value file \"pub00\" is missing"},
    {"DataValueSizeDisagrees", [](vtsim::token& t) { patch(t, "ObjFileIdx", 36 + 172, {41}); },
     "it records a value of 41 bytes but its file \"pub00\" holds 40"},
    {"DataRecordWrongKind", [](vtsim::token& t) { patch(t, "ObjFileIdx", 36 + 185 + 164, {0}); },
     "names its value file \"pri01\" where \"pub01\" belongs"},
    {"DataIndexMagicBroken", [](vtsim::token& t) { patch(t, "ObjFileIdx", 0, {'D'}); },
     "\"ObjFileIdx\" does not start with its magic"},
    {"SecretBitWithoutRecord", [](vtsim::token& t) { patch(t, "keyObjects", 4, {0xC0}); },
     "secret key record 1 (\"\"): the bitmap has it in use but its in-use word is 0; it names itself record 0"},
    {"SecretHeaderBlanked", [](vtsim::token& t) { patch(t, "keyObjects", 0, bytes(6, 0)); },
     "\"keyObjects\" has a blank header (no magic, no bitmap) over records that hold data"},
    {"SecretRecordWrongIndex", [](vtsim::token& t) { patch(t, "keyObjects", 16 + 183, {5}); },
     "names itself record 5"},
};

// The name becomes the test's name, so each entry's name must be unique and made of letters,
// digits or underscores.
std::string damage_name(const ::testing::TestParamInfo<damage>& p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(Checker, DamagedLayout, ::testing::ValuesIn(DAMAGES), damage_name);

TEST_F(CheckerTest, LeftOversAreNotesAndABlankTokenIsAProblem) {
  // An add cut short before its bit was set: the record is skipped on load.
  patch(*token, "ObjFileIdx", 4, {0x40});
  // The record whose bit was cleared is still marked in use, which makes it a note and not a
  // problem.
  checker::report r = check(USER_PIN);
  EXPECT_TRUE(r.consistent()) << joined(r.texts(severity::problem));
  EXPECT_NE(joined(r.texts(severity::note)).find("data object record 0: the bitmap has it free but it is still "
                                                 "marked in use (an unfinished write)"),
            std::string::npos)
      << joined(r.texts(severity::note));

  // A value file whose record was freed.
  patch(*token, "ObjFileIdx", 36, bytes(185, 0));
  // Zeroing the 185 bytes from offset 36 also clears the in-use mark, so the earlier note is gone
  // and the left-over "pub00" is the only note.
  r = check(USER_PIN);
  EXPECT_TRUE(r.consistent()) << joined(r.texts(severity::problem));
  const auto notes = r.texts(severity::note);
  ASSERT_EQ(notes.size(), 1u) << joined(notes);
  EXPECT_NE(notes[0].find("\"pub00\" is left on the card for the free record 0"), std::string::npos) << notes[0];

  // A token nobody formatted.
  auto blank = vtsim::token::create({.serial = "SIM0000000000099"});
  vtsim::remove_card(READER_A);
  ASSERT_TRUE(vtsim::insert_card(READER_A, blank));
  // The same device reconnects to the swapped card in the same reader.
  ASSERT_EQ(dev->connect(), SCARD_S_SUCCESS);
  // Without a root directory the checker reports one problem and nothing about the objects beneath
  // it.
  const auto problems = check().texts(severity::problem);
  ASSERT_EQ(problems.size(), 1u) << joined(problems);
  EXPECT_NE(problems[0].find("no \"root\" directory"), std::string::npos) << problems[0];
}

}  // namespace
}  // namespace vt::test
