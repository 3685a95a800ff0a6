// POSIX side of mailbox: a locked queue. Messages carry no parameters, so a
// message equal to the one queued last adds nothing and is folded into it,
// and the queue stays short even when nobody takes from it for a while.
#include "platform/mailbox.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

namespace vt::platform {
namespace {

// Far more than a waiting thread ever lags behind; beyond it the change
// messages are dropped (one already queued triggers the same rescan).
constexpr std::size_t QUEUE_LIMIT = 64;

}  // namespace

struct mailbox::impl {
  std::mutex m;
  std::condition_variable cv;
  std::deque<unsigned> queue;
};

mailbox::mailbox(std::unique_ptr<impl> i) : impl_(std::move(i)) {}
mailbox::~mailbox() = default;

std::unique_ptr<mailbox> mailbox::create(const std::string&) {
  auto i = std::unique_ptr<impl>(new (std::nothrow) impl());
  if (!i) return nullptr;
  return std::unique_ptr<mailbox>(new (std::nothrow) mailbox(std::move(i)));
}

bool mailbox::post(unsigned message) noexcept {
  if (message < CARD_INSERTED || message > WATCHER_STOPPED) return false;
  try {
    {
      std::lock_guard lock(impl_->m);
      auto& q = impl_->queue;
      if (!q.empty() && q.back() == message) return true;
      if (q.size() >= QUEUE_LIMIT && message != WATCHER_STOPPED) return true;
      q.push_back(message);
    }
    impl_->cv.notify_one();
    return true;
  } catch (...) {
    return false;
  }
}

bool mailbox::take(unsigned& message) noexcept {
  try {
    std::unique_lock lock(impl_->m);
    impl_->cv.wait(lock, [this] { return !impl_->queue.empty(); });
    message = impl_->queue.front();
    impl_->queue.pop_front();
    return true;
  } catch (...) {
    return false;
  }
}

unsigned long mailbox::current_thread_id() noexcept { return static_cast<unsigned long>(::syscall(SYS_gettid)); }

}  // namespace vt::platform
