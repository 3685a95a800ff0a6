/*
 * Keeps the simulated PC/SC reader table in one registry guarded by one mutex: named reader slots
 * that may hold a token, plus the contexts and card handles open against them. Each control
 * function in namespace vtsim takes that mutex, changes the table and calls notify. Inserting or
 * taking a card bumps the slot's event counter. Removing or resetting a card resets the token,
 * ends any transaction and flags other handles on that card as needing a reset.
 */
#include "simulator/pcsc/reader_registry.h"

#include <algorithm>

#include "simulator/vtsim/control.h"

namespace vtsim::pcsc {

reader_registry& reader_registry::instance() {
  // Allocated once and never deleted, so the registry stays usable from code that runs during
  // static destruction.
  static reader_registry* const registry = new reader_registry;
  return *registry;
}

void reader_registry::end_transaction(reader_slot& reader) {
  reader.transaction = 0;
  // Moving the held token out empties the slot before release is called on it.
  if (auto card = std::move(reader.held)) card->release();
}

reader_slot* reader_registry::find_reader(const std::string& name) {
  for (auto& r : readers) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

// With except = 0 every handle is flagged and any transaction ends; otherwise the given handle
// keeps its state and its own transaction.
void reader_registry::reset_card_for_others(reader_slot& reader, SCARDHANDLE except) {
  if (reader.card) reader.card->reset();
  for (auto& [h, e] : handles) {
    // Only handles on this reader that refer to this same token are flagged.
    if (h != except && e.reader == reader.name && e.card == reader.card) e.reset_pending = true;
  }
  if (reader.transaction != except) end_transaction(reader);
}

std::shared_ptr<token> reader_registry::take_card(reader_slot& reader) {
  auto card = std::move(reader.card);
  if (card) card->reset();
  reader.card = nullptr;
  end_transaction(reader);
  // Any pending pull plan goes with the card.
  reader.pull.reset();
  ++reader.events;
  notify();
  return card;
}

}  // namespace vtsim::pcsc

namespace vtsim {

using pcsc::reader_registry;

void reset_all() {
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  // Transactions are ended first so that held tokens are released before the slots are dropped.
  for (auto& reader : r.readers) reader_registry::end_transaction(reader);
  r.readers.clear();
  r.contexts.clear();
  r.handles.clear();
  // A reset also leaves the service running.
  r.service_running = true;
  r.notify();
}

bool add_reader(const std::string& name) {
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  // Rejects an empty name, a name of MAX_READERNAME (128) or more characters, a duplicate, and a
  // 17th reader beyond the 16 allowed.
  if (name.empty() || name.size() >= MAX_READERNAME || r.find_reader(name) ||
      r.readers.size() >= PCSCLITE_MAX_READERS_CONTEXTS) {
    return false;
  }
  r.readers.push_back({name, nullptr, 0, 0, nullptr, std::nullopt});
  r.notify();
  return true;
}

bool remove_reader(const std::string& name) {
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  auto it = std::find_if(r.readers.begin(), r.readers.end(), [&](const auto& s) { return s.name == name; });
  if (it == r.readers.end()) return false;
  if (it->card) it->card->reset();
  reader_registry::end_transaction(*it);
  r.readers.erase(it);
  r.notify();
  return true;
}

std::vector<std::string> reader_names() {
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> names;
  for (const auto& s : r.readers) names.push_back(s.name);
  return names;
}

bool insert_card(const std::string& reader, std::shared_ptr<token> card) {
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  auto* slot = r.find_reader(reader);
  // Fails when the reader is unknown, already holds a card, or the card is null.
  if (!slot || slot->card || !card) return false;
  // The token is reset before it becomes visible in the slot.
  card->reset();
  slot->card = std::move(card);
  ++slot->events;
  r.notify();
  return true;
}

std::shared_ptr<token> remove_card(const std::string& reader) {
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  auto* slot = r.find_reader(reader);
  if (!slot || !slot->card) return nullptr;
  return r.take_card(*slot);
}

std::shared_ptr<token> card_in(const std::string& reader) {
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  auto* slot = r.find_reader(reader);
  return slot ? slot->card : nullptr;
}

bool reset_card(const std::string& reader) {
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  auto* slot = r.find_reader(reader);
  if (!slot || !slot->card) return false;
  // 0 matches no handle, so every handle on the card is flagged and any transaction ends.
  r.reset_card_for_others(*slot, 0);
  r.notify();
  return true;
}

void stop_service() {
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  // Contexts and handles are dropped, but readers and cards remain, so start_service only needs to
  // set the flag.
  r.service_running = false;
  r.contexts.clear();
  r.handles.clear();
  for (auto& reader : r.readers) {
    if (reader.card) reader.card->reset();
    reader_registry::end_transaction(reader);
  }
  r.notify();
}

void start_service() {
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  r.service_running = true;
  r.notify();
}

bool pull_card_during(const std::string& reader, pull_plan plan) {
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  auto* slot = r.find_reader(reader);
  if (!slot || !slot->card) return false;
  // A new plan replaces any earlier one; take_card clears it.
  slot->pull = plan;
  return true;
}

int status_waiters() {
  auto& r = reader_registry::instance();
  std::lock_guard lock(r.mutex);
  // Read under the mutex, so the count is consistent with the registry at that moment.
  return r.waiters;
}

}  // namespace vtsim
