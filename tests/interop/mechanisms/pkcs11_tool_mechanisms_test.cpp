// pkcs11-tool, as a user runs it, with the shipped module through the real
// pcscd and a bridged blank token: its digest of a file equals sha256sum's,
// its mechanism list shows the token's table in order, and an AES key it
// generates on the token encrypts and decrypts a file back to its bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/interop_support.h"

namespace vt::test::interop {
namespace {

const fs::path kWork = fs::path(VT_BUILD_DIR) / "mechanisms-interop";

TEST(Pkcs11ToolMechanisms, HashEqualsSha256sumAndListKeepsTableOrder) {
  private_pcscd pcscd(kWork);
  const command_result up = pcscd.up();
  ASSERT_EQ(up.status, 0) << up.out;

  const fs::path file = kWork / "data.bin";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 300000; ++i) out.put(static_cast<char>(i * 7 + (i >> 9)));
  }
  command_result ours =
      run(pkcs11_tool("--hash -m SHA256 -i '" + file.string() + "' 2>/dev/null | od -An -tx1 | tr -d ' \\n'"));
  command_result reference = run("sha256sum '" + file.string() + "' | cut -d' ' -f1 | tr -d '\\n'");
  ASSERT_EQ(ours.status, 0);
  EXPECT_EQ(ours.out.size(), 64u) << ours.out;
  EXPECT_EQ(ours.out, reference.out);

  command_result list = run(pkcs11_tool("--list-mechanisms"));
  ASSERT_EQ(list.status, 0) << list.out;
  // pkcs11-tool's names for the table, in table order.
  const std::vector<std::string> expected{
      "RSA-PKCS-KEY-PAIR-GEN", "RSA-PKCS", "RSA-X-509", "SHA1-RSA-PKCS", "RSA-X9-31-KEY-PAIR-GEN", "RSA-X9-31",
      "SHA1-RSA-X9-31", "SHA256-RSA-PKCS", "SHA384-RSA-PKCS", "SHA512-RSA-PKCS", "MD5-RSA-PKCS", "SHA224-RSA-PKCS",
      "RSA-PKCS-OAEP", "RSA-PKCS-PSS", "SHA1-RSA-PKCS-PSS", "SHA224-RSA-PKCS-PSS", "SHA256-RSA-PKCS-PSS",
      "SHA384-RSA-PKCS-PSS", "SHA512-RSA-PKCS-PSS", "MD5", "SHA-1", "SHA256", "SHA512", "SHA224", "SHA384",
      "mechtype-0x48", "mechtype-0x4C",  // pkcs11-tool has no names for SHA-512/224 and SHA-512/256
      "DES-KEY-GEN", "DES-ECB", "DES-CBC", "DES-CBC-PAD", "DES3-KEY-GEN", "DES3-ECB", "DES3-CBC", "DES3-CBC-PAD",
      "AES-KEY-GEN", "AES-ECB", "AES-CBC", "AES-CBC-PAD", "RC2-KEY-GEN", "RC2-ECB", "RC2-CBC", "RC2-CBC-PAD",
      "RC4-KEY-GEN", "RC4", "MD5-KEY-DERIVATION", "SHA1-KEY-DERIVATION",
      "mechtype-0x393",  // nor for the SHA-2 derivations
      "mechtype-0x395", "mechtype-0x394", "MD5-HMAC", "SHA-1-HMAC", "SHA256-HMAC", "SHA384-HMAC", "SHA512-HMAC",
      "GENERIC-SECRET-KEY-GEN", "ECDSA-KEY-PAIR-GEN", "ECDSA", "ECDSA-SHA1", "ECDSA-SHA256", "ECDSA-SHA384",
      "ECDSA-SHA512"};
  std::vector<std::string> names;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) != 0) continue;  // mechanism lines are indented
    const auto start = line.find_first_not_of(' ');
    names.push_back(line.substr(start, line.find(',', start) - start));
  }
  EXPECT_EQ(names, expected) << list.out;
}

TEST(Pkcs11ToolMechanisms, GeneratedAesKeyRoundTripsAFileWithCbcPad) {
  private_pcscd pcscd(kWork);
  const command_result up = pcscd.up();
  ASSERT_EQ(up.status, 0) << up.out;

  const std::string slot = "--slot-index 0 ";
  const std::string user = slot + "--login --pin 87654321 ";
  for (const std::string& step :
       {slot + "--init-token --label L --so-pin 12345678",
        slot + "--login --login-type so --so-pin 12345678 --init-pin --pin 87654321",
        user + "--keygen --key-type AES:32 --label aes"}) {
    command_result r = run(pkcs11_tool(step));
    ASSERT_EQ(r.status, 0) << step << "\n" << r.out;
  }

  // 1000 bytes: not a whole number of blocks, so the padding is exercised.
  const fs::path plain = kWork / "plain.bin";
  const fs::path cipher = kWork / "cipher.bin";
  const fs::path back = kWork / "back.bin";
  {
    std::ofstream out(plain, std::ios::binary);
    for (int i = 0; i < 1000; ++i) out.put(static_cast<char>(i * 13 + 5));
  }
  const std::string aes = "-m AES-CBC-PAD --iv 000102030405060708090a0b0c0d0e0f --label aes ";
  command_result enc =
      run(pkcs11_tool(user + "--encrypt " + aes + "-i '" + plain.string() + "' -o '" + cipher.string() + "'"));
  ASSERT_EQ(enc.status, 0) << enc.out;
  EXPECT_EQ(fs::file_size(cipher), 1008u);
  command_result dec =
      run(pkcs11_tool(user + "--decrypt " + aes + "-i '" + cipher.string() + "' -o '" + back.string() + "'"));
  ASSERT_EQ(dec.status, 0) << dec.out;
  EXPECT_EQ(run("cmp '" + plain.string() + "' '" + back.string() + "'").status, 0);
}

}  // namespace
}  // namespace vt::test::interop
