// The state behind the in-process PC/SC front end: readers, the cards in them,
// contexts and card handles, under one lock with one condition for waiters.
#pragma once

#include "simulator/pcsc/pcsc_api.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simulator/vtsim/control.h"
#include "simulator/vtsim/token.h"

namespace vtsim::pcsc {

struct reader_slot {
  std::string name;
  std::shared_ptr<token> card;
  std::uint16_t events = 0;      // card insertions and removals, reported in the high word of the state
  SCARDHANDLE transaction = 0;   // handle holding the reader's transaction, 0 when none
  std::shared_ptr<token> held;   // the card the transaction holds (token::hold), when it does
  std::optional<pull_plan> pull;  // a card pulled in the middle of an exchange
};

struct context_entry {
  std::uint64_t cancels = 0;
};

struct handle_entry {
  SCARDCONTEXT context = 0;
  std::string reader;
  std::shared_ptr<token> card;   // the card this handle was connected to
  DWORD protocol = 0;
  DWORD share = 0;
  bool reset_pending = false;
};

class reader_registry {
 public:
  // Never destroyed: a program's exit handlers and the module's static
  // objects may still call in, and the module's threads may still wait on
  // `changed`, after this library's own static objects are gone.
  static reader_registry& instance();

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<reader_slot> readers;
  std::map<SCARDCONTEXT, context_entry> contexts;
  std::map<SCARDHANDLE, handle_entry> handles;
  std::uint64_t generation = 0;
  int waiters = 0;
  bool service_running = true;

  reader_slot* find_reader(const std::string& name);
  LONG next_id() { return next_id_++; }
  // Every change wakes the status-change waits.
  void notify() {
    ++generation;
    changed.notify_all();
  }
  // The card was reset: it loses its volatile state, the other handles on it learn of it.
  void reset_card_for_others(reader_slot& reader, SCARDHANDLE except);
  // Takes the card out of its reader (insertion and removal count as events).
  std::shared_ptr<token> take_card(reader_slot& reader);
  // The reader's transaction ends (also with its handle, card or reader):
  // the card it held is released.
  static void end_transaction(reader_slot& reader);

 private:
  LONG next_id_ = 0x5C000001;
};

}  // namespace vtsim::pcsc
