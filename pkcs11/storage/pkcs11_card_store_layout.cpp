// The layout a format lays down on a wiped card.
#include <array>

#include "cardos/card_result.h"
#include "cardos/pin_records.h"
#include "cardos/pin_sequences.h"
#include "cardos/zcosapi_filemgr.h"
#include "cardos/zcosapi_pinmgr.h"
#include "pkcs11/storage/pkcs11_card_store.h"
#include "pkcs11/storage/record_bytes.h"

namespace vt {

namespace {
// Algorithm and type for the SO and user PINs; the empty slots use NO_ALGORITHM and
// EMPTY_SLOT_TYPE instead.
constexpr std::uint32_t PIN_ALGORITHM = 0x40002000;
constexpr std::uint32_t NO_ALGORITHM = 0x4FFFFFFF;
constexpr std::uint8_t PIN_TYPE = 0x82;
constexpr std::uint8_t EMPTY_SLOT_TYPE = 0x84;
// PIN ids 3 to 10, eight in all, are installed as empty slots after the SO and user PINs.
constexpr std::uint8_t FIRST_EMPTY_SLOT = 3;
constexpr std::uint8_t LAST_EMPTY_SLOT = 10;
// Matches the cmapfile size that the container code checks with its static_assert.
constexpr std::size_t MAP_FILE_SIZE = 688;

std::uint32_t install_pins(device_base* device, const layout_request& request) {
  zcosapi_pinmgr pins(device);
  // The SO PIN is installed first, then the user PIN, with retry limits and values taken from the
  // request. A failure stops the sequence and leaves the PINs already installed on the card.
  if (const std::uint32_t r = pins.InstalPin({.pin = PIN_SO,
                                              .algorithm = PIN_ALGORITHM,
                                              .pin_type = PIN_TYPE,
                                              .retry_limit = request.so_max_tries,
                                              .value = request.so_pin,
                                              .access1 = 0xFF,
                                              .access2 = 0xFF,
                                              .extra1 = 0,
                                              .extra2 = 16});
      r != CARD_OK)
    return r;
  if (const std::uint32_t r = pins.InstalPin({.pin = PIN_USER,
                                              .algorithm = PIN_ALGORITHM,
                                              .pin_type = PIN_TYPE,
                                              .retry_limit = request.user_max_tries,
                                              .value = request.user_pin,
                                              .access1 = 0xFF,
                                              .access2 = 0xFF,
                                              .extra1 = 1,
                                              .extra2 = 1});
      r != CARD_OK)
    return r;
  // id is uint8_t but stops at 10, so the loop cannot wrap.
  for (std::uint8_t id = FIRST_EMPTY_SLOT; id <= LAST_EMPTY_SLOT; ++id) {
    if (const std::uint32_t r = pins.InstalPin({.pin = id,
                                                .algorithm = NO_ALGORITHM,
                                                .pin_type = EMPTY_SLOT_TYPE,
                                                .retry_limit = 0,
                                                .value = {},
                                                .access1 = 0xFF,
                                                .access2 = 0xFF,
                                                .extra1 = 0,
                                                .extra2 = 0});
        r != CARD_OK)
      return r;
  }
  return CARD_OK;
}
}  // namespace

std::uint32_t pkcs11_card_store::create_layout(const layout_request& request) {
  if (!registered()) return CARD_NOT_SENT;
  // A fresh file manager is made for each command.
  const auto files = [this] { return zcosapi_filemgr(device_); };
  const auto update = [&](std::string_view name, std::uint32_t offset, std::span<const std::uint8_t> data,
                          std::uint8_t mode) { return files().UpdateBinary(name, offset, data, mode); };

  // Root is created before anything else, then the PINs are installed and the SO PIN is verified,
  // so the file creations that follow run with it verified.
  if (const std::uint32_t r = files().CreateDirectory(layout::ROOT_NAME, layout::ROOT_FID, layout::ROOT_ACCESS1,
                                                      layout::ROOT_ACCESS2);
      r != CARD_OK)
    return r;
  if (const std::uint32_t r = install_pins(device_, request); r != CARD_OK) return r;
  std::uint32_t remaining = 0;
  if (const std::uint32_t r = verify_pin(device_, PIN_SO, request.so_pin, remaining); r != CARD_OK) return r;

  struct fixed_file {
    std::string_view name;
    std::uint16_t fid;
    std::size_t size;
    std::uint8_t write_access;
  };
  // CARDID and CARDAPPS get write access SO_ONLY and CARDCF gets PIN; all three are readable FREE.
  for (const fixed_file& f : {fixed_file{layout::CARDID, layout::CARDID_FID, layout::CARDID_SIZE, layout::SO_ONLY},
                              fixed_file{layout::CARDCF, layout::CARDCF_FID, layout::CARDCF_SIZE, layout::PIN},
                              fixed_file{layout::CARDAPPS, layout::CARDAPPS_FID, layout::CARDAPPS_SIZE,
                                         layout::SO_ONLY}}) {
    if (const std::uint32_t r = files().CreateFile(layout::TYPE_BINARY, f.fid, static_cast<std::uint16_t>(f.size),
                                                   f.name, layout::FREE, f.write_access, 0);
        r != CARD_OK)
      return r;
  }

  // Each initial content goes in one command.
  std::array<std::uint8_t, 8> apps{};
  put_field(apps, layout::MSCP_NAME);
  std::array<std::uint8_t, layout::CARDID_SERIAL_SIZE> serial{};
  put_field(serial, request.serial);
  std::array<std::uint8_t, layout::CARDID_TAG_SIZE> tag{};
  put_field(tag, request.tag);
  // cardcf starts as all zeros; bump_card_cache later sets its first byte and counts up from
  // there.
  const std::array<std::uint8_t, layout::CARDCF_SIZE> cf{};
  if (const std::uint32_t r = update(layout::CARDAPPS, 0, apps, 1); r != CARD_OK) return r;
  if (const std::uint32_t r = update(layout::CARDID, 0, serial, 0); r != CARD_OK) return r;
  // CARDID gets the serial at offset 0 and the tag at CARDID_TAG_OFFSET, in two separate writes.
  if (const std::uint32_t r = update(layout::CARDID, layout::CARDID_TAG_OFFSET, tag, 1); r != CARD_OK) return r;
  if (const std::uint32_t r = update(layout::CARDCF, 0, cf, 1); r != CARD_OK) return r;

  // The MSCP directory comes after the root files, and cmapfile is created after it.
  if (const std::uint32_t r = files().CreateDirectory(layout::MSCP_NAME, layout::MSCP_FID, layout::MSCP_ACCESS1,
                                                      layout::MSCP_ACCESS2);
      r != CARD_OK)
    return r;
  if (const std::uint32_t r = files().CreateFile(layout::TYPE_BINARY, layout::CMAPFILE_FID, MAP_FILE_SIZE,
                                                 layout::CMAPFILE, layout::FREE, layout::PIN, 0);
      r != CARD_OK)
    return r;
  // A zeroed map gives every slot flags 0, so find_free_container_slot sees all of them free.
  // contInfo is not laid down here; the first read of container info creates it.
  const std::array<std::uint8_t, MAP_FILE_SIZE> map{};
  return update(layout::CMAPFILE, 0, map, 1);
}

}  // namespace vt
