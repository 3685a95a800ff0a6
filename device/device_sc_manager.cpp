/*
 * Keeps the reader registry in step with PC/SC. list_readers asks the service once for its reader
 * multi-string and keeps the names that contain the filter. scan marks each registered device
 * present or gone against that list and appends a new device for each name it has not seen.
 * purge_removed then destroys the devices marked gone. The devices live in an mk_node_list, are
 * found by exact name or by node, and are destroyed only in remove_device.
 */
#include "device/device_sc_manager.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "device/device_winscard.h"

namespace vt {
namespace {

constexpr DWORD READER_LIST_SIZE = 1024;

std::string_view entry_name(const std::array<char, READER_NAME_CHARS>& entry) {
  // strnlen keeps the read inside the 256-byte entry.
  return {entry.data(), strnlen(entry.data(), entry.size())};
}

// A name as the registry stores it: at most 255 characters.
std::string_view stored_name(std::string_view name) { return name.substr(0, READER_NAME_CHARS - 1); }

}  // namespace

device_sc_manager::~device_sc_manager() {
  while (mk_node* node = devices_.head()) remove_device(node);
}

int device_sc_manager::list_readers(std::string_view filter, reader_table& out) {
  SCARDCONTEXT context = 0;
  // Each listing uses a fresh system-scope context that is released before parsing; a failure
  // counts as zero readers.
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return 0;
  std::array<char, READER_LIST_SIZE> names{};
  DWORD length = READER_LIST_SIZE;
  const LONG rc = VT_SCardListReaders(context, nullptr, names.data(), &length);
  SCardReleaseContext(context);
  if (rc != SCARD_S_SUCCESS) return 0;

  // Walk the multi-string within what the service says it wrote.
  const std::size_t end = std::min<std::size_t>(length, names.size());
  int count = 0;
  std::size_t at = 0;
  while (at < end && static_cast<std::size_t>(count) < out.size()) {
    const std::size_t len = strnlen(names.data() + at, end - at);
    // An empty string is the terminator of the multi-string.
    if (len == 0) break;
    const std::string_view name(names.data() + at, len);
    // This is a substring test, so an empty filter keeps every reader.
    if (name.find(filter) != std::string_view::npos) {
      auto& entry = out[static_cast<std::size_t>(count++)];
      entry.fill(0);
      const auto kept = stored_name(name);
      std::copy(kept.begin(), kept.end(), entry.begin());
    }
    // Skips the name and its NUL. For "R1\0R2\0\0", `at` takes the values 0, 3 and 6, and the walk
    // stops at 6.
    at += len + 1;
  }
  return count;
}

int device_sc_manager::refresh(std::string_view filter) {
  int gone = 0;
  int added = 0;
  return scan(gone, added, filter);
}

int device_sc_manager::scan(int& gone, int& added, std::string_view filter) {
  filter_.fill(0);
  const auto kept_filter = stored_name(filter);
  std::copy(kept_filter.begin(), kept_filter.end(), filter_.begin());

  reader_table table{};
  const int listed = list_readers(kept_filter, table);
  // list_readers never returns a negative count, so first() stays inside the table.
  auto listed_names = std::span(table).first(static_cast<std::size_t>(listed));

  gone = 0;
  for (mk_node* n = devices_.head(); n != nullptr; n = n->next()) {
    device_winscard* dev = n->device();
    const std::string_view name = dev->reader_name();
    const bool listed_now = std::any_of(listed_names.begin(), listed_names.end(),
                                        [&](const auto& e) { return entry_name(e) == name; });
    // Every registered device is marked on every scan, so a reader that comes back is marked
    // present again.
    dev->set_presence(listed_now ? PRESENCE_PRESENT : PRESENCE_GONE);
    if (!listed_now) ++gone;
  }

  added = 0;
  for (const auto& entry : listed_names) {
    const auto name = entry_name(entry);
    if (find(name) != nullptr) continue;
    // A device found by a scan makes and releases its own handles, and it is not connected here.
    auto* dev = new device_winscard(name, 1);
    dev->set_presence(PRESENCE_NEW);
    devices_.append(dev);
    ++added;
  }
  // This counts listed readers, not registered devices; devices marked gone stay in the list until
  // they are purged.
  matched_count_ = listed;
  return listed;
}

device_winscard* device_sc_manager::device_at(int index) {
  // device_at accepts an index below the last scan's count, then walks the list in registration
  // order.
  if (index < 0 || index >= matched_count_) return nullptr;
  mk_node* n = devices_.head();
  for (int i = 0; n != nullptr && i < index; ++i) n = n->next();
  return device_of(n);
}

int device_sc_manager::device_count() { return devices_.size(); }

device_winscard* device_sc_manager::first(mk_node*& cursor) {
  cursor = devices_.head();
  return device_of(cursor);
}

device_winscard* device_sc_manager::next(mk_node*& cursor) {
  if (cursor == nullptr) return first(cursor);
  cursor = cursor->next();
  return device_of(cursor);
}

device_winscard* device_sc_manager::device_of(mk_node* node) {
  return node == nullptr ? nullptr : node->device();
}

int device_sc_manager::purge_removed() {
  for (mk_node* n = devices_.head(); n != nullptr;) {
    if (n->device()->presence() == PRESENCE_GONE) {
      remove_device(n);
      // n was freed, so the walk restarts at the head; devices already kept are passed again but
      // are not removed.
      n = devices_.head();
    } else {
      n = n->next();
    }
  }
  return 0;
}

device_winscard* device_sc_manager::add_device(std::string_view reader, SCARDCONTEXT context,
                                               SCARDHANDLE card) {
  // With owns_handles 0, destroying the device leaves the caller's context and card handle open.
  auto* dev = new device_winscard(reader, 0);
  dev->attach(context, card);
  devices_.append(dev);
  return dev;
}

device_winscard* device_sc_manager::find_or_add(std::string_view reader) {
  // The lookup uses the name truncated the way the constructor stores it, so a long name still
  // finds its device.
  if (device_winscard* dev = find(stored_name(reader))) return dev;
  auto* dev = new device_winscard(reader, 1);
  devices_.append(dev);
  return dev;
}

int device_sc_manager::remove_device(mk_node* node) {
  if (node == nullptr) return 1;
  device_winscard* dev = node->device();
  // The device is read before erase and is deleted only when the node was in this list.
  if (!devices_.erase(node)) return 1;
  delete dev;
  return 0;
}

int device_sc_manager::remove_by_name(std::string_view reader) {
  // If devices_.find gives no node, remove_device returns 1, and that result is ignored.
  if (device_winscard* dev = find(reader)) remove_device(devices_.find(dev));
  return 0;
}

device_winscard* device_sc_manager::find(std::string_view reader) const {
  for (mk_node* n = devices_.head(); n != nullptr; n = n->next())
    if (std::string_view(n->device()->reader_name()) == reader) return n->device();
  return nullptr;
}

}  // namespace vt
