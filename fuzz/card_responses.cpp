// Every response decoder of the command layer against a hostile card: the
// status split, file information, PIN information and the PIN list, data
// items, challenges and random bytes, public-key export records, the results
// of the private-key and cipher commands, and the key agreement's card blob.
//
// Input: a command byte, a framing byte, the capacity of the caller's
// buffer, then the card's answers, each a byte string with its length first.
// Framing bit 0 turns secure messaging on; bit 1 wraps the answers correctly
// under the device's keys (so the decoders see the plain bytes after
// unwrapping), otherwise they arrive as given.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "cardos/card_crypto.h"
#include "cardos/zcosapi_devmgr.h"
#include "cardos/zcosapi_filemgr.h"
#include "cardos/zcosapi_keypairmgr.h"
#include "cardos/zcosapi_pinmgr.h"
#include "cardos/zcosapi_sessionkeymgr.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace vt;
using bytes = std::vector<std::uint8_t>;

// Answers each command with the next answer of the input; nothing is sent
// once they are used up.
class answering_device : public device_base {
 public:
  answering_device() {
    std::array<std::uint8_t, 32> enc{}, mac{};
    for (std::size_t i = 0; i < 32; ++i) {
      enc[i] = static_cast<std::uint8_t>(i);
      mac[i] = static_cast<std::uint8_t>(0x20 + i);
    }
    set_session_keys(enc, mac);
  }

  int transmit(std::span<const std::uint8_t>, std::span<std::uint8_t> response, std::size_t& length) override {
    if (answers.empty()) return TRANSMIT_SEND_FAILED;
    const bytes answer = std::move(answers.front());
    answers.pop_front();
    if (answer.size() < 2 || answer.size() > response.size()) return TRANSMIT_NO_RESPONSE;
    std::copy(answer.begin(), answer.end(), response.begin());
    length = answer.size();
    return TRANSMIT_OK;
  }

  // The card's wrapping of plain answer data: padded, encrypted, MAC appended.
  bytes wrapped(bytes data) const {
    if (data.size() < 2) return data;
    const std::uint8_t sw1 = data[data.size() - 2], sw2 = data[data.size() - 1];
    data.resize(data.size() - 2);
    const std::size_t pad = 16 - data.size() % 16;
    data.insert(data.end(), pad, static_cast<std::uint8_t>(pad));
    std::array<std::uint8_t, 16> tag{};
    if (aes256_cbc_encrypt(enc_key(), data) != 0 || aes256_cmac(mac_key(), data, tag) != 0) return {};
    data.insert(data.end(), tag.begin(), tag.end());
    data.push_back(sw1);
    data.push_back(sw2);
    return data;
  }

  std::deque<bytes> answers;
};

// Whatever a decoder reports as a length must lie within the buffer it had.
void within(std::size_t length, std::size_t capacity) { fuzz::require(length <= capacity); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input in(data, size);
  const std::uint8_t command = in.byte();
  const std::uint8_t framing = in.byte();
  const std::size_t capacity = in.u16() % 1100;
  answering_device dev;
  const int sm = framing & 1;
  while (!in.empty()) {
    bytes answer = in.long_chunk();
    dev.answers.push_back((framing & 2) != 0 ? dev.wrapped(std::move(answer)) : std::move(answer));
  }

  // The caller's buffer, of exactly its size so that a write past it shows.
  bytes out(capacity);
  std::size_t length = 0;
  std::uint32_t value = 0;
  file_info_record info;
  switch (command % 20) {
    case 0:
      zcosapi_filemgr(&dev, sm).SelectMF(info);
      break;
    case 1:
      zcosapi_filemgr(&dev, sm).SelectByName("cmapfile", info);
      (void)info.name();
      break;
    case 2: {
      const std::array<std::uint8_t, 8> path{0x3F, 0x00, 0x20, 0x00, 0x40, 0x00, 0x41, 0x00};
      zcosapi_filemgr(&dev, sm).SelectByPath(path, info);
      break;
    }
    case 3: {
      pin_info_record record;
      zcosapi_pinmgr(&dev, sm).GetPINInfo(2, record);
      break;
    }
    case 4: {
      std::vector<std::uint32_t> ids(capacity % 20);
      bytes states(capacity % 20);
      std::size_t count = 0;
      if (zcosapi_pinmgr(&dev, sm).ListPINs(1, ids, states, count) == CARD_OK) within(count, ids.size());
      break;
    }
    case 5:
      if (zcosapi_filemgr(&dev, sm).GetData(0x0101, out, length) == CARD_OK) within(length, out.size());
      break;
    case 6:
      if (zcosapi_filemgr(&dev, sm).ReadBinary("ObjFileIdx", 0, static_cast<std::uint32_t>(capacity), out, length) ==
          CARD_OK)
        within(length, out.size());
      break;
    case 7:
      if (zcosapi_pinmgr(&dev, sm).GetChallenge(out, length) == CARD_OK) within(length, out.size());
      break;
    case 8:
      if (zcosapi_keypairmgr(&dev, sm).AsymExportPub(0x4100, value, out, length) == CARD_OK) within(length, out.size());
      break;
    case 9:
    case 10:
    case 11: {
      const bytes input(32, 0x5A);
      zcosapi_keypairmgr keys(&dev, sm);
      const card_result r = command % 20 == 9    ? keys.AsymSign(0x4500, 0x40000013, input, value, out, length)
                            : command % 20 == 10 ? keys.AsymEnDecrypt(0x4200, input, value, out, length)
                                                 : keys.AsymKeyOperation(0x4200, input, value, out, length);
      if (r == CARD_OK) within(length, out.size());
      break;
    }
    case 12: {
      std::array<std::uint8_t, 8> health{};
      zcosapi_devmgr(&dev, sm).GetHealthStatus(health);
      break;
    }
    case 13: {
      ec_blob blob{};
      zcosapi_devmgr(&dev, sm).SecureMessageKAS_CardKey(blob);
      break;
    }
    case 14: {
      ec_blob blob{};
      zcosapi_sessionkeymgr(&dev, sm).SessionKeyKAS_CardKey(value, blob);
      break;
    }
    case 15:
    case 16: {
      const bytes input(48, 0xA5);
      zcosapi_sessionkeymgr keys(&dev, sm);
      const card_result r =
          command % 20 == 15 ? keys.SymEncryptUpdate(input, out, length) : keys.SymDecryptFinal(input, out, length);
      if (r == CARD_OK) within(length, out.size());
      break;
    }
    case 17:
      if (zcosapi_sessionkeymgr(&dev, sm).SymEncryptFinal({}, out, length) == CARD_OK) within(length, out.size());
      break;
    case 18:
      zcosapi_devmgr(&dev, sm).establish_secure_messaging();
      break;
    default:
      if (zcosapi_pinmgr(&dev, sm).GetRandom(out, length) == CARD_OK) within(length, out.size());
      break;
  }
  return 0;
}
