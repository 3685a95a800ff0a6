#include "device/card_event_wait.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "device/CSmartCardConnectionNotifier.h"
#include "device/CSmartCardConnectionNotifierTest.h"
#include "device/device_registry.h"
#include "platform/mailbox.h"
#include "platform/thread.h"
#include "platform/thread_exit.h"

namespace vt {
namespace {

constexpr std::size_t FILTER_MAX = 64;
constexpr unsigned AFTER_MESSAGE_MS = 100;

// The process-wide side: the notifier, its callback and the mailboxes of
// the waiting threads. The mailboxes are posted to under the lock, so none
// is destroyed while a post is on its way.
struct card_event_hub {
  std::mutex m;
  bool shut = false;
  // Counts the shuts: a mailbox made before the last one may still hold its
  // stop message and is made anew.
  unsigned epoch = 0;
  std::vector<platform::mailbox*> mailboxes;
  CSmartCardConnectionNotifierTest callback;
  std::unique_ptr<CSmartCardConnectionNotifier> notifier;
};

// Replaced (the old one leaked) in a forked child, whose copy may hold a
// lock taken by a parent thread.
card_event_hub* g_hub = new card_event_hub;

// A waiting thread's mailbox; it leaves the hub with the thread.
class thread_mailbox {
 public:
  ~thread_mailbox() { drop(); }
  platform::mailbox* get() const { return box_.get(); }
  // Makes and registers the mailbox; false when it cannot be made or the
  // notifier is shut.
  bool make() {
    char name[128];
    std::snprintf(name, sizeof name, "scardwindow%s_%d", card_event_filter().c_str(),
                  static_cast<int>(platform::mailbox::current_thread_id()));
    box_ = platform::mailbox::create(name);
    if (!box_) return false;
    hub_ = g_hub;
    std::lock_guard lock(hub_->m);
    if (hub_->shut) {
      box_.reset();
      return false;
    }
    hub_->mailboxes.push_back(box_.get());
    epoch_ = hub_->epoch;
    return true;
  }
  void drop() {
    if (!box_) return;
    {
      std::lock_guard lock(hub_->m);
      std::erase(hub_->mailboxes, box_.get());
    }
    box_.reset();
  }
  [[nodiscard]] bool stale() const {
    std::lock_guard lock(g_hub->m);
    return hub_ != g_hub || epoch_ != g_hub->epoch;
  }
  void forget() noexcept {
    (void)box_.release();
    hub_ = nullptr;
  }

 private:
  std::unique_ptr<platform::mailbox> box_;
  card_event_hub* hub_ = nullptr;
  unsigned epoch_ = 0;
};

// The calling thread's holder, made on its first wait and deleted as the
// thread ends (at_thread_exit: a thread_local object with a destructor would
// be destroyed after its storage is gone on Windows).
thread_local thread_mailbox* t_mailbox = nullptr;

thread_mailbox* this_thread_mailbox() {
  if (t_mailbox) return t_mailbox;
  auto* holder = new (std::nothrow) thread_mailbox;
  if (!holder) return nullptr;
  if (!platform::at_thread_exit([](void* p) { delete static_cast<thread_mailbox*>(p); }, holder)) {
    delete holder;
    return nullptr;
  }
  t_mailbox = holder;
  return holder;
}

}  // namespace

std::string card_event_filter() {
  const std::string_view products = TOKEN_READER_FILTER;
  return std::string(products.substr(0, std::min(products.find(','), FILTER_MAX)));
}

void post_card_event(unsigned message) {
  std::lock_guard lock(g_hub->m);
  for (platform::mailbox* box : g_hub->mailboxes) (void)box->post(message);
}

int wait_for_card_event(int& kind) {
  thread_mailbox* own = this_thread_mailbox();
  if (!own) return 1;
  if (own->get() && own->stale()) own->drop();
  if (!own->get() && !own->make()) return 1;
  {
    card_event_hub& hub = *g_hub;
    std::lock_guard lock(hub.m);
    if (hub.shut) {
      // The stop message may already be queued; nothing follows it.
      kind = CARD_EVENT_STOPPED;
      return 1;
    }
    if (!hub.notifier) {
      hub.notifier.reset(new (std::nothrow) CSmartCardConnectionNotifier(&hub.callback));
      if (!hub.notifier) return 1;
    }
    (void)hub.notifier->start();  // a running thread is left alone
  }
  unsigned message = 0;
  if (!own->get()->take(message)) return 1;
  kind = static_cast<int>(message - platform::mailbox::CARD_INSERTED) + CARD_EVENT_INSERTED;
  platform::sleep_ms(AFTER_MESSAGE_MS);
  if (kind == CARD_EVENT_STOPPED) own->drop();
  return 0;
}

void card_events_open() {
  std::lock_guard lock(g_hub->m);
  g_hub->shut = false;
}

void card_events_shut() {
  card_event_hub& hub = *g_hub;
  std::unique_ptr<CSmartCardConnectionNotifier> notifier;
  {
    std::lock_guard lock(hub.m);
    hub.shut = true;
    ++hub.epoch;
    notifier = std::move(hub.notifier);
  }
  // Outside the lock: the notifier's last report posts under it.
  if (notifier) (void)notifier->stop();
  notifier.reset();
  // A notifier between runs reports nothing: every waiter is told here.
  post_card_event(platform::mailbox::WATCHER_STOPPED);
}

void card_events_forget_after_fork() noexcept {
  card_event_hub* parent = g_hub;
  if (parent->notifier) parent->notifier->forget_after_fork();
  (void)parent->notifier.release();
  if (t_mailbox) t_mailbox->forget();
  // The parent's hub is deliberately leaked: it lists mailboxes of threads
  // the child does not have.
  if (auto* fresh = new (std::nothrow) card_event_hub) g_hub = fresh;
}

}  // namespace vt
