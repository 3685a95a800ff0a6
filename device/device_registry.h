// The process-wide reader registry and the plain functions over it that the
// command layer and the slot layer use. None of it is locked: callers hold
// the library lock.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "device/device_base.h"
#include "device/device_sc_manager.h"
#include "device/device_winscard.h"

namespace vt {

// A reader is one of our tokens when its name contains this.
inline constexpr std::string_view TOKEN_READER_FILTER = "KorvexCryptoFIPS";

// The registry (one per process). Never destroyed, so that whatever still
// runs at unload or exit finds it; release_devices() empties it.
device_sc_manager& device_registry();

// Destroys every registered device (a connected one releases its card and
// PC/SC context): the module's unload, once nothing else runs in it.
void release_devices();

// The registry's enumeration cursor.
mk_node*& device_cursor();

// 1 for a null device, 0 for a registered one, 2 for any other.
int check_device(const device_base* device);

// The registered device whose reader name equals `reader` exactly, or null.
device_winscard* find_device(std::string_view reader);

// Removes and destroys a registered device (1 when it is not registered). The
// enumeration cursor moves on first when it stands on the device.
int unregister_device(device_base* device);

// Rescans the readers whose name contains TOKEN_READER_FILTER, drops devices
// whose reader is gone and writes the registered names into `buffer` as a
// double-NUL-terminated list. 0 with `length` set to the bytes written (0 when
// no reader matches), or 2 with `length` set to the needed size when `buffer`
// is shorter.
int enumerate_readers(std::span<char> buffer, std::size_t& length);

}  // namespace vt
