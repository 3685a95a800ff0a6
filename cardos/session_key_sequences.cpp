/*
 * Loads host keys into card session-key slots, keeping one transport key per device pointer in a
 * map guarded by transport_mutex. load_host_key agrees a transport key on first use, wraps the
 * host key under it and sends the generate and import commands. When a key kept from before is
 * refused, it is replaced and the import is sent once more. forget_transport_keys empties the map,
 * so the next load agrees afresh.
 */
#include "cardos/session_key_sequences.h"

#include <array>
#include <map>
#include <mutex>

#include "cardos/aes_key_wrap.h"
#include "cardos/card_algorithms.h"
#include "cardos/card_bytes.h"
#include "cardos/device_functions.h"
#include "cardos/zcosapi_sessionkeymgr.h"
#include "device/device_registry.h"

namespace vt {

namespace {

constexpr std::size_t TRANSPORT_KEY_SIZE = 32;
constexpr std::size_t HOST_KEY_MAX = 64;

struct transport_key {
  wiped_array<TRANSPORT_KEY_SIZE> bytes;
};

// One key per card device: two tokens in one process each agree their own.
std::mutex transport_mutex;
std::map<const device_base*, transport_key>& transport_keys() {
  static std::map<const device_base*, transport_key> keys;
  return keys;
}

card_result agree_transport_key(device_base* device, transport_key& key) {
  std::size_t length = 0;
  const card_result r = agree_session_key(device, ALG_AES256_CBC, key.bytes, length);
  if (r != CARD_OK) return r;
  // An agreement that succeeds with any length other than 32 bytes counts as a failure.
  return length == TRANSPORT_KEY_SIZE ? CARD_OK : CARD_NO_RESPONSE;
}

card_result import_wrapped(device_base* device, std::uint8_t slot, std::uint32_t algorithm,
                           const transport_key& kek, std::span<const std::uint8_t> key) {
  wiped_array<HOST_KEY_MAX + 8> wrapped;
  // Key wrapping adds one 8-byte block, so a 32-byte key becomes 40 bytes; the 72-byte buffer fits
  // the 64-byte maximum.
  const auto out = std::span(wrapped).first(key.size() + 8);
  if (aes_key_wrap(kek.bytes, key, out) != 0) return CARD_NO_RESPONSE;
  if (card_result r = zcosapi_sessionkeymgr(device).GenSessionKey(slot, algorithm); r != CARD_OK) return r;
  return zcosapi_sessionkeymgr(device).SymImportSessionKey(slot, algorithm, out);
}

}  // namespace

card_result load_host_key(device_base* device, std::uint8_t slot, std::uint32_t algorithm,
                          std::span<const std::uint8_t> key) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  if (key.size() < 16 || key.size() > HOST_KEY_MAX || key.size() % 8 != 0) return CARD_NO_RESPONSE;
  const std::scoped_lock lock(transport_mutex);
  auto& keys = transport_keys();
  auto [found, fresh] = keys.try_emplace(device);
  const bool kept = !fresh;
  if (fresh) {
    if (card_result r = agree_transport_key(device, found->second); r != CARD_OK) {
      // Dropping the failed entry makes the next call agree again rather than use an unset key.
      keys.erase(found);
      return r;
    }
  }
  card_result r = import_wrapped(device, slot, algorithm, found->second, key);
  // Only a key kept from an earlier call is re-agreed. A freshly agreed key whose import fails
  // stays kept, and the import's result is returned.
  if (r != CARD_OK && kept) {
    // The card no longer holds the key kept here: agree a new one, once.
    if (card_result a = agree_transport_key(device, found->second); a != CARD_OK) {
      keys.erase(found);
      return a;
    }
    r = import_wrapped(device, slot, algorithm, found->second, key);
  }
  return r;
}

void forget_transport_keys() {
  const std::scoped_lock lock(transport_mutex);
  transport_keys().clear();
}

}  // namespace vt
