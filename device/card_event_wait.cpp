#include "device/card_event_wait.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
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

constexpr std::size_t FILTER_MAX = 64;
constexpr auto AFTER_MESSAGE = std::chrono::milliseconds(100);

// The process-wide side: the notifier, its callback and the mailboxes of
// the waiting threads. The mailboxes are posted to under the lock, so none
// is destroyed while a post is on its way.
struct card_event_hub {
  std::mutex m;
  bool shut = false;
  std::condition_variable shut_signal;  // ends the pause after a message
  // Counts the shuts: a mailbox made before the last one may still hold its
  // stop message and is made anew.
  unsigned epoch = 0;
  std::vector<platform::mailbox*> mailboxes;
  CSmartCardConnectionNotifierTest callback;
  std::unique_ptr<CSmartCardConnectionNotifier> notifier;
};

namespace {

// Never destroyed: threads still running at exit may post to it. Replaced
// (the old one leaked) in a forked child, whose copy may hold a lock taken
// by a parent thread.
alignas(card_event_hub) unsigned char hub_storage[sizeof(card_event_hub)];
card_event_hub* g_hub = new (hub_storage) card_event_hub;

// The calling thread's own waiter, made on its first wait and deleted as the
// thread ends (at_thread_exit: a thread_local object with a destructor would
// be destroyed after its storage is gone on Windows).
thread_local card_event_waiter* t_waiter = nullptr;

card_event_waiter* this_thread_waiter() {
  if (t_waiter) return t_waiter;
  auto* holder = new (std::nothrow) card_event_waiter;
  if (!holder) return nullptr;
  if (!platform::at_thread_exit([](void* p) { delete static_cast<card_event_waiter*>(p); }, holder)) {
    delete holder;
    return nullptr;
  }
  t_waiter = holder;
  return holder;
}

}  // namespace

card_event_waiter::card_event_waiter() = default;

card_event_waiter::~card_event_waiter() { drop(); }

bool card_event_waiter::make() {
  char name[128];
  const std::string_view filter = card_event_filter();
  std::snprintf(name, sizeof name, "scardwindow%.*s_%d", static_cast<int>(filter.size()), filter.data(),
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

void card_event_waiter::drop() {
  if (!box_) return;
  {
    std::lock_guard lock(hub_->m);
    std::erase(hub_->mailboxes, box_.get());
  }
  box_.reset();
}

bool card_event_waiter::stale() const {
  std::lock_guard lock(g_hub->m);
  return hub_ != g_hub || epoch_ != g_hub->epoch;
}

void card_event_waiter::forget() noexcept {
  (void)box_.release();
  hub_ = nullptr;
}

std::string_view card_event_filter() noexcept {
  const std::string_view products = TOKEN_READER_FILTER;
  return products.substr(0, std::min(products.find(','), FILTER_MAX));
}

void post_card_event(unsigned message) {
  std::lock_guard lock(g_hub->m);
  for (platform::mailbox* box : g_hub->mailboxes) (void)box->post(message);
}

int wait_for_card_event(card_event_waiter& own, int& kind) {
  if (own.box_ && own.stale()) own.drop();
  if (!own.box_ && !own.make()) return 1;
  card_event_hub& hub = *g_hub;
  {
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
  if (!own.box_->take(message)) return 1;
  kind = static_cast<int>(message - platform::mailbox::CARD_INSERTED) + CARD_EVENT_INSERTED;
  {
    // Lets a burst of changes settle before the caller rescans; a shut
    // (C_Finalize, unload) does not wait for it.
    std::unique_lock lock(hub.m);
    hub.shut_signal.wait_for(lock, AFTER_MESSAGE, [&] { return hub.shut; });
  }
  if (kind == CARD_EVENT_STOPPED) own.drop();
  return 0;
}

int wait_for_card_event(int& kind) {
  card_event_waiter* own = this_thread_waiter();
  return own ? wait_for_card_event(*own, kind) : 1;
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
  hub.shut_signal.notify_all();
  // Outside the lock: the notifier's last report posts under it.
  if (notifier) (void)notifier->stop();
  notifier.reset();
  // A notifier between runs reports nothing: every waiter is told here.
  post_card_event(platform::mailbox::WATCHER_STOPPED);
}

void card_events_release() {
  std::lock_guard lock(g_hub->m);
  if (g_hub->mailboxes.empty()) std::vector<platform::mailbox*>().swap(g_hub->mailboxes);
}

void card_events_forget_after_fork() noexcept {
  card_event_hub* parent = g_hub;
  if (parent->notifier) parent->notifier->forget_after_fork();
  (void)parent->notifier.release();
  if (t_waiter) t_waiter->forget();
  // The parent's hub is deliberately leaked: it lists mailboxes of threads
  // the child does not have.
  if (auto* fresh = new (std::nothrow) card_event_hub) g_hub = fresh;
}

}  // namespace vt
