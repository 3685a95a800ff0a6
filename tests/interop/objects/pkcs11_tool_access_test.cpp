// pkcs11-tool, as a user runs it, with the shipped module through the real
// pcscd and a bridged blank token: a private AES key generated on the token
// is neither listed nor usable without a login, in a process of its own as
// every pkcs11-tool run is, and is listed and encrypts and decrypts after
// one; a sensitive one is never read out; a derivation pkcs11-tool cannot
// make ends cleanly and makes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/interop_support.h"

namespace vt::test::interop {
namespace {

const fs::path kWork = fs::path(VT_BUILD_DIR) / "access-interop";
const std::string kSlot = "--slot-index 0 ";
const std::string kUser = kSlot + "--login --pin 87654321 ";

std::string file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool has(const command_result& r, const std::string& text) { return r.out.find(text) != std::string::npos; }

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Pkcs11ToolAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    const command_result up = pcscd.up();
    ASSERT_EQ(up.status, 0) << up.out;
    for (const std::string& step : {kSlot + "--init-token --label L --so-pin 12345678",
                                    kSlot + "--login --login-type so --so-pin 12345678 --init-pin --pin 87654321",
                                    kUser + "--keygen --key-type AES:16 --label secret --id 01"}) {
      const command_result r = run(pkcs11_tool(step));
      ASSERT_EQ(r.status, 0) << step << "\n" << r.out;
    }
  }

  private_pcscd pcscd{kWork};
};

TEST_F(Pkcs11ToolAccess, APrivateTokenKeyIsListedAndUsableOnlyAfterALogin) {
  const command_result anonymous = run(pkcs11_tool(kSlot + "--list-objects"));
  ASSERT_EQ(anonymous.status, 0) << anonymous.out;
  EXPECT_FALSE(has(anonymous, "Secret Key Object")) << anonymous.out;
  EXPECT_FALSE(has(anonymous, "secret")) << anonymous.out;

  const fs::path plain = kWork / "plain.bin";
  const fs::path cipher = kWork / "cipher.bin";
  const fs::path back = kWork / "back.bin";
  {
    std::ofstream out(plain, std::ios::binary);
    for (int i = 0; i < 100; ++i) out.put(static_cast<char>(i * 7 + 3));
  }
  const std::string aes = "-m AES-CBC-PAD --iv 000102030405060708090a0b0c0d0e0f --id 01 ";
  // Without a PIN (and no terminal to ask for one) nothing is encrypted.
  const command_result refused =
      run(pkcs11_tool(kSlot + "--encrypt " + aes + "-i '" + plain.string() + "' -o '" + cipher.string() + "'") +
          " </dev/null");
  EXPECT_NE(refused.status, 0) << refused.out;
  EXPECT_FALSE(fs::exists(cipher) && fs::file_size(cipher) > 0) << refused.out;

  const command_result listed = run(pkcs11_tool(kUser + "--list-objects"));
  ASSERT_EQ(listed.status, 0) << listed.out;
  EXPECT_TRUE(has(listed, "Secret Key Object; AES length 16")) << listed.out;
  EXPECT_TRUE(has(listed, "label:      secret")) << listed.out;

  const command_result enc =
      run(pkcs11_tool(kUser + "--encrypt " + aes + "-i '" + plain.string() + "' -o '" + cipher.string() + "'"));
  ASSERT_EQ(enc.status, 0) << enc.out;
  EXPECT_EQ(fs::file_size(cipher), 112u);
  EXPECT_NE(file(cipher).substr(0, 100), file(plain));
  const command_result dec =
      run(pkcs11_tool(kUser + "--decrypt " + aes + "-i '" + cipher.string() + "' -o '" + back.string() + "'"));
  ASSERT_EQ(dec.status, 0) << dec.out;
  EXPECT_EQ(file(back), file(plain));

  // Still hidden from the next run without a login.
  const command_result again = run(pkcs11_tool(kSlot + "--list-objects --type secrkey"));
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_FALSE(has(again, "Secret Key Object")) << again.out;
}

// A token key made sensitive (and extractable) keeps its value inside in
// every later process: pkcs11-tool cannot read it; one made readable can.
TEST_F(Pkcs11ToolAccess, ASensitiveTokenKeyCannotBeReadInANewProcess) {
  const std::string keygen = kUser + "--keygen --key-type AES:16 ";
  for (const std::string& step : {keygen + "--label sensitive --id 02 --sensitive --extractable",
                                  keygen + "--label readable --id 03 --extractable"}) {
    const command_result r = run(pkcs11_tool(step));
    ASSERT_EQ(r.status, 0) << step << "\n" << r.out;
  }
  const fs::path out = kWork / "value.bin";
  const auto read = [&](const std::string& id) {
    fs::remove(out);
    return run(pkcs11_tool(kUser + "--read-object --type secrkey --id " + id + " -o '" + out.string() + "'"));
  };
  const command_result sensitive = read("02");
  EXPECT_NE(sensitive.status, 0) << sensitive.out;
  EXPECT_FALSE(fs::exists(out) && fs::file_size(out) > 0) << sensitive.out;

  const command_result readable = read("03");
  ASSERT_EQ(readable.status, 0) << readable.out;
  EXPECT_EQ(fs::file_size(out), 16u);
}

// pkcs11-tool 0.23 derives only from private keys (ECDH): asked for a
// 64-byte key from the AES key with CKM_SHA256_KEY_DERIVATION it stops
// before C_DeriveKey. It must end cleanly (an error, no crash) and leave the
// token as it was; the digest derivation's refusal of a key longer than the
// digest is tested through the API (tests/api/mechanisms).
TEST_F(Pkcs11ToolAccess, ADerivationOfATooLongKeyEndsCleanly) {
  const command_result derive =
      run(pkcs11_tool(kUser + "--derive -m 0x393 --id 01 --key-type AES:64 --label derived") + " </dev/null");
  EXPECT_EQ(derive.status, 1) << derive.out;  // pkcs11-tool's own failure, not a signal
  EXPECT_TRUE(has(derive, "error")) << derive.out;

  const command_result listed = run(pkcs11_tool(kUser + "--list-objects --type secrkey"));
  ASSERT_EQ(listed.status, 0) << listed.out;
  EXPECT_EQ(count(listed.out, "Secret Key Object"), 1u) << listed.out;
  EXPECT_FALSE(has(listed, "derived")) << listed.out;
}

}  // namespace
}  // namespace vt::test::interop
