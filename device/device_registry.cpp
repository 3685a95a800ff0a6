/*
 * Holds the single process-wide device_sc_manager and the free functions over it, together with
 * one shared enumeration cursor. Membership checks go by pointer through the node list. Every
 * removal path keeps the cursor off a node that is about to be destroyed, either by moving it on
 * or by clearing it before the removal.
 */
#include "device/device_registry.h"

#include <algorithm>
#include <new>
#include <string>

namespace vt {
namespace {

mk_node* g_cursor = nullptr;

// This is a linear walk by pointer identity, not by name, so a device that is not in the list
// yields null.
mk_node* registered_node(const device_base* device) {
  for (mk_node* n = device_registry().head(); n != nullptr; n = n->next())
    if (static_cast<const device_base*>(n->device()) == device) return n;
  return nullptr;
}

}  // namespace

device_sc_manager& device_registry() {
  // In static storage, without a destructor: the module's own teardown runs
  // as a static destructor too, in an order nothing fixes between files.
  alignas(device_sc_manager) static unsigned char storage[sizeof(device_sc_manager)];
  // The placement new runs only on the first call, and the object is never destroyed, so
  // release_devices is the only way to empty it.
  static device_sc_manager* const registry = new (storage) device_sc_manager;
  return *registry;
}

void release_devices() {
  // Cleared first because every node it could stand on is about to be freed.
  g_cursor = nullptr;
  device_sc_manager& registry = device_registry();
  while (mk_node* node = registry.head()) registry.remove_device(node);
}

mk_node*& device_cursor() { return g_cursor; }

int check_device(const device_base* device) {
  if (device == nullptr) return 1;
  return registered_node(device) != nullptr ? 0 : 2;
}

device_winscard* find_device(std::string_view reader) { return device_registry().find(reader); }

int unregister_device(device_base* device) {
  mk_node* node = registered_node(device);
  if (device == nullptr || node == nullptr) return 1;
  if (g_cursor == node) g_cursor = node->next();
  return device_registry().remove_device(node);
}

int enumerate_readers(std::span<char> buffer, std::size_t& length) {
  device_sc_manager& registry = device_registry();
  // A purge may destroy the node under the cursor.
  g_cursor = nullptr;
  const int matched = registry.refresh(TOKEN_READER_FILTER);
  registry.purge_removed();
  if (matched == 0) {
    length = 0;
    return 0;
  }
  std::string list;
  // Uses the shared cursor, so the cursor is null again when the loop ends.
  for (device_winscard* dev = registry.first(g_cursor); dev != nullptr; dev = registry.next(g_cursor)) {
    list.append(dev->reader_name());
    list.push_back('\0');
  }
  // For names "A" and "BC" the list becomes "A\0BC\0\0", which is 6 bytes.
  list.push_back('\0');
  if (buffer.size() < list.size()) {
    length = list.size();
    // Nothing is copied; the caller can retry with a buffer of `length` bytes.
    return 2;
  }
  std::copy(list.begin(), list.end(), buffer.begin());
  length = list.size();
  return 0;
}

}  // namespace vt
