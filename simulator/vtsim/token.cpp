#include "simulator/vtsim/token.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "simulator/card/card.h"
#include "simulator/card/state_file.h"
#include "simulator/card/state_lock.h"
#include "simulator/crypto/random.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vtsim {
namespace {

// T=1 only, historical bytes "zCOS-VT2".
bytes make_atr() {
  bytes atr{0x3B, 0x88, 0x80, 0x01, 'z', 'C', 'O', 'S', '-', 'V', 'T', '2'};
  std::uint8_t tck = 0;
  for (std::size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
  atr.push_back(tck);
  return atr;
}

void put_text(std::array<std::uint8_t, 128>& info, std::size_t at, std::string_view text, std::size_t field) {
  for (std::size_t i = 0; i < field && i < text.size(); ++i) info[at + i] = static_cast<std::uint8_t>(text[i]);
}

std::string random_serial() {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string serial;
  for (std::uint8_t b : random_bytes(8)) {
    serial += kDigits[b >> 4];
    serial += kDigits[b & 0x0F];
  }
  return serial;
}

// The node at a '/'-separated path of names or 0xHHHH identifiers below the
// master file, or null.
file_node* find_node(file_node* mf, std::string_view path) {
  file_node* node = mf;
  while (node != nullptr && !path.empty()) {
    const std::size_t cut = path.find('/');
    const std::string_view part = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
    if (part.size() == 6 && part.starts_with("0x")) {
      std::uint16_t fid = 0;
      for (const char ch : part.substr(2)) {
        const int digit = ch >= '0' && ch <= '9' ? ch - '0'
                          : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                          : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                   : -1;
        if (digit < 0) return nullptr;
        fid = static_cast<std::uint16_t>((fid << 4) | digit);
      }
      node = node->child_by_fid(fid);
    } else {
      node = node->child_by_name(part);
    }
  }
  return node;
}

bool is_data_file(const file_node* f) { return f != nullptr && f->kind == kind_file && f->type == 0; }

std::string node_path(const std::string& parent, const file_node& f) {
  std::string part = f.name;
  if (part.empty()) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    part = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) part += kDigits[(f.fid >> shift) & 0x0F];
  }
  return parent.empty() ? part : parent + "/" + part;
}

void collect_files(const file_node& dir, const std::string& path, std::map<std::string, bytes>& out) {
  for (const auto& child : dir.children) {
    const std::string p = node_path(path, *child);
    if (child->kind == kind_directory) {
      collect_files(*child, p, out);
      continue;
    }
    bytes held = child->content;
    if (child->key) {
      const asym_key& k = *child->key;
      for (int shift = 24; shift >= 0; shift -= 8) held.push_back(static_cast<std::uint8_t>(k.algorithm >> shift));
      for (const bytes* part : {&k.n, &k.e, &k.x, &k.y}) held.insert(held.end(), part->begin(), part->end());
      held.push_back(k.has_private() ? 1 : 0);
    }
    out[p] = std::move(held);
  }
}

bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

}  // namespace

bytes token_atr() { return make_atr(); }

namespace {

long current_process() {
#if defined(_WIN32)
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

// Who uses a token kept in a file: at most one holder at a time among the
// threads of this process (a PC/SC transaction, or one exchange), and among
// the processes that share the file, through its lock.
class state_use {
 public:
  explicit state_use(const std::filesystem::path& file) : file_lock_(file) {}

  // Waits for this process's holder to finish and then for the other
  // processes'; held once it returns.
  void acquire() {
    std::unique_lock lock(m_);
    // A forked child's copy may show a parent thread's hold: not the child's.
    if (claimed_ && owner_ != current_process()) {
      claimed_ = locked_ = false;
      borrowers_ = 0;
    }
    free_.wait(lock, [this] { return !claimed_; });
    claimed_ = true;
    owner_ = current_process();
    lock.unlock();
    file_lock_.lock();
    lock.lock();
    locked_ = true;
    holder_ = std::this_thread::get_id();
  }
  // Waits for the exchanges made under the hold (borrow) to end first: an
  // exchange still running would save its state over another holder's.
  void release() {
    std::unique_lock lock(m_);
    if (!claimed_ || !locked_ || owner_ != current_process()) return;
    idle_.wait(lock, [this] { return borrowers_ == 0; });
    file_lock_.unlock();
    locked_ = false;
    claimed_ = false;
    holder_ = {};
    free_.notify_one();
  }
  // An exchange under a hold already taken, by anyone (`anyone`: a PC/SC
  // transaction, which other threads use too) or by the calling thread;
  // false when there is none. The hold lasts until give_back.
  [[nodiscard]] bool borrow(bool anyone) {
    std::lock_guard lock(m_);
    if (!locked_ || owner_ != current_process() || (!anyone && holder_ != std::this_thread::get_id())) return false;
    ++borrowers_;
    return true;
  }
  void give_back() {
    std::lock_guard lock(m_);
    if (--borrowers_ == 0) idle_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable free_;
  std::condition_variable idle_;  // no exchange borrows the hold
  int borrowers_ = 0;
  bool claimed_ = false;  // a holder of this process is taking or holds the file lock
  bool locked_ = false;   // it holds the file lock
  std::thread::id holder_;  // the thread that took it
  long owner_ = 0;          // the process it was taken in
  state_lock file_lock_;
};

}  // namespace

struct token::impl {
  mutable std::mutex mutex;
  std::unique_ptr<card> chip;
  std::filesystem::path path;
  std::unique_ptr<state_use> use;  // null for a token in memory
  state_digest seen{};             // the digest of the state file as last read or written here
  std::list<fault> faults;
  std::uint64_t total = 0;
  std::array<std::uint64_t, 256> per_ins{};
  bool tracing = false;
  std::vector<trace_entry> trace;
  std::uint64_t save_failures = 0;

  void attach(const std::filesystem::path& file) {
    path = file;
    if (!path.empty()) use = std::make_unique<state_use>(path);
  }
  void save() {
    if (path.empty()) return;
    if (!write_state_file(path, chip->state(), nullptr, &seen)) ++save_failures;
  }
  // Under the hold: the state another process has written since this one
  // last saw the file. A file that is gone or unreadable leaves the state
  // as it is (the next change writes it back).
  void refresh() {
    if (path.empty()) return;
    const std::optional<state_digest> now = read_state_digest(path);
    if (!now || *now == seen) return;
    state_digest read{};
    if (auto fresh = read_state_file(path, nullptr, &read)) {
      chip->adopt(std::move(*fresh));
      seen = read;
    }
  }
};

namespace {

// The hold of one exchange or one direct access, unless the calling thread
// holds the token already, or the caller says it holds it (a PC/SC
// transaction, which other threads may use too).
class exchange_hold {
 public:
  exchange_hold(token& t, token::impl& i, bool caller_holds) {
    if (!i.use) return;
    if (i.use->borrow(caller_holds)) {
      borrowed_ = i.use.get();
      return;
    }
    t.hold();
    token_ = &t;
  }
  ~exchange_hold() {
    if (borrowed_) borrowed_->give_back();
    if (token_) token_->release();
  }
  exchange_hold(const exchange_hold&) = delete;
  exchange_hold& operator=(const exchange_hold&) = delete;

 private:
  token* token_ = nullptr;
  state_use* borrowed_ = nullptr;
};

}  // namespace

token::token(std::unique_ptr<impl> state) : impl_(std::move(state)) {}
token::~token() = default;

namespace {

persistent_state blank_state(const token_options& options) {
  persistent_state s;
  put_text(s.info, 0, "Talvern", 32);
  put_text(s.info, 32, "KorvexCryptoFIPS", 32);
  put_text(s.info, 96, options.serial.empty() ? random_serial() : options.serial, 16);
  s.versions = options.versions;
  s.total_memory = options.total_memory;
  s.sm_expected = options.sm_expected;
  for (auto& k : s.keys) {
    std::copy(options.device_key.begin(), options.device_key.end(), k.value.begin());
    k.remaining = device_key_tries;
  }
  s.mf = persistent_state::make_mf();
  return s;
}

}  // namespace

std::shared_ptr<token> token::create(const token_options& options, std::string* error) {
  if (options.device_key.size() != 32) {
    fail(error, "the device key must be 32 characters");
    return nullptr;
  }
  auto state = std::make_unique<impl>();
  state->chip = std::make_unique<card>(blank_state(options));
  state->attach(options.state_file);
  if (!state->path.empty()) {
    std::string why;
    state_lock file_lock(state->path);
    file_lock.lock();
    const bool written = write_state_file(state->path, state->chip->state(), &why, &state->seen);
    file_lock.unlock();
    if (!written) {
      fail(error, why);
      return nullptr;
    }
  }
  return std::shared_ptr<token>(new token(std::move(state)));
}

std::shared_ptr<token> token::open(const std::filesystem::path& state_file, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(state_file, ec)) {
    fail(error, "cannot read " + state_file.string());
    return nullptr;
  }
  auto state = std::make_unique<impl>();
  state->attach(state_file);
  state_lock file_lock(state_file);
  file_lock.lock();
  auto s = read_state_file(state_file, error, &state->seen);
  file_lock.unlock();
  if (!s) return nullptr;
  state->chip = std::make_unique<card>(std::move(*s));
  return std::shared_ptr<token>(new token(std::move(state)));
}

std::shared_ptr<token> token::copy() const {
  exchange_hold hold(const_cast<token&>(*this), *impl_, true);
  std::lock_guard lock(impl_->mutex);
  auto s = deserialize_state(serialize_state(impl_->chip->state()), nullptr);
  if (!s) return nullptr;
  auto state = std::make_unique<impl>();
  state->chip = std::make_unique<card>(std::move(*s));
  return std::shared_ptr<token>(new token(std::move(state)));
}

std::shared_ptr<token> token::open_or_create(const token_options& options, std::string* error) {
  if (options.state_file.empty()) return create(options, error);
  if (options.device_key.size() != 32) {
    fail(error, "the device key must be 32 characters");
    return nullptr;
  }
  // Under the lock, so that processes starting together on a new directory
  // make the token once and all use that one.
  auto state = std::make_unique<impl>();
  state->attach(options.state_file);
  state_lock file_lock(options.state_file);
  file_lock.lock();
  std::error_code ec;
  std::optional<persistent_state> s;
  if (std::filesystem::exists(options.state_file, ec)) {
    s = read_state_file(options.state_file, error, &state->seen);
  } else {
    s = blank_state(options);
    std::string why;
    if (!write_state_file(options.state_file, *s, &why, &state->seen)) {
      fail(error, why);
      s.reset();
    }
  }
  file_lock.unlock();
  if (!s) return nullptr;
  state->chip = std::make_unique<card>(std::move(*s));
  return std::shared_ptr<token>(new token(std::move(state)));
}

void token::hold() {
  if (!impl_->use) return;
  impl_->use->acquire();
  std::lock_guard lock(impl_->mutex);
  impl_->refresh();
}

void token::release() {
  if (impl_->use) impl_->use->release();
}

bytes token::transmit(byte_view command, bool caller_holds) {
  exchange_hold hold(*this, *impl_, caller_holds);
  std::unique_lock lock(impl_->mutex);
  const std::uint8_t ins = command.size() >= 2 ? command[1] : 0;
  // Pick the faults that act on this exchange.
  std::vector<fault> active;
  for (auto it = impl_->faults.begin(); it != impl_->faults.end();) {
    if (it->ins && *it->ins != ins) {
      ++it;
      continue;
    }
    if (it->skip > 0) {
      --it->skip;
      ++it;
      continue;
    }
    active.push_back(*it);
    if (it->count == 1) {
      it = impl_->faults.erase(it);
    } else {
      if (it->count > 1) --it->count;
      ++it;
    }
  }
  std::chrono::microseconds wait{0};
  for (const auto& f : active) {
    if (f.kind == fault_kind::delay) wait += f.delay;
  }
  if (wait.count() > 0) {
    lock.unlock();
    std::this_thread::sleep_for(wait);
    lock.lock();
  }

  bytes out;
  const auto forced = std::find_if(active.begin(), active.end(), [](const fault& f) { return f.kind == fault_kind::force_status; });
  if (forced != active.end()) {
    out = {static_cast<std::uint8_t>(forced->status >> 8), static_cast<std::uint8_t>(forced->status)};
  } else {
    std::size_t extra = 0;
    std::optional<std::size_t> keep;
    for (const auto& f : active) {
      if (f.kind == fault_kind::long_response) extra += f.length;
      if (f.kind == fault_kind::short_data) keep = f.length;
    }
    out = impl_->chip->process(command, extra, keep);
    if (impl_->chip->take_dirty()) impl_->save();
  }
  const bool wrapped_command = command.size() >= 1 && (command[0] & 0x04U) != 0 && command[0] != 0xF0;
  for (const auto& f : active) {
    if (f.kind == fault_kind::corrupt_mac && wrapped_command && out.size() >= 18) out[out.size() - 3] ^= 0x01;
  }
  for (const auto& f : active) {
    if (f.kind == fault_kind::drop_response) out.clear();
    if (f.kind == fault_kind::short_response && f.length < out.size()) out.resize(f.length);
  }

  ++impl_->total;
  ++impl_->per_ins[ins];
  if (impl_->tracing) impl_->trace.push_back({bytes(command.begin(), command.end()), out});
  return out;
}

void token::reset() {
  std::lock_guard lock(impl_->mutex);
  impl_->chip->reset();
}

bytes token::atr() const { return make_atr(); }

std::string token::serial() const {
  exchange_hold hold(const_cast<token&>(*this), *impl_, true);
  std::lock_guard lock(impl_->mutex);
  const auto& info = impl_->chip->state().info;
  std::string s(info.begin() + 96, info.begin() + 112);
  s.erase(std::find(s.begin(), s.end(), '\0'), s.end());
  return s;
}

const std::filesystem::path& token::state_file() const { return impl_->path; }

std::uint64_t token::save_failures() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->save_failures;
}

void token::inject(const fault& f) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back(f);
}

void token::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

std::optional<bytes> token::file_content(std::string_view path) const {
  exchange_hold hold(const_cast<token&>(*this), *impl_, true);
  std::lock_guard lock(impl_->mutex);
  const file_node* f = find_node(impl_->chip->state().mf.get(), path);
  if (!is_data_file(f)) return std::nullopt;
  return f->content;
}

bool token::set_file_content(std::string_view path, byte_view content) {
  exchange_hold hold(const_cast<token&>(*this), *impl_, true);
  std::lock_guard lock(impl_->mutex);
  file_node* f = find_node(impl_->chip->edit_state().mf.get(), path);
  if (!is_data_file(f)) return false;
  f->content.assign(content.begin(), content.end());
  impl_->chip->take_dirty();
  impl_->save();
  return true;
}

std::map<std::string, bytes> token::files() const {
  exchange_hold hold(const_cast<token&>(*this), *impl_, true);
  std::lock_guard lock(impl_->mutex);
  std::map<std::string, bytes> out;
  collect_files(*impl_->chip->state().mf, "", out);
  return out;
}

bool token::remove_file(std::string_view path) {
  exchange_hold hold(const_cast<token&>(*this), *impl_, true);
  std::lock_guard lock(impl_->mutex);
  file_node* f = find_node(impl_->chip->edit_state().mf.get(), path);
  if (f == nullptr || f->kind != kind_file || f->parent == nullptr) return false;
  auto& siblings = f->parent->children;
  siblings.erase(std::find_if(siblings.begin(), siblings.end(), [f](const auto& c) { return c.get() == f; }));
  impl_->chip->take_dirty();
  impl_->save();
  return true;
}

std::uint64_t token::exchanges() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->total;
}

std::uint64_t token::exchanges(std::uint8_t ins) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->per_ins[ins];
}

void token::clear_counters() {
  std::lock_guard lock(impl_->mutex);
  impl_->total = 0;
  impl_->per_ins.fill(0);
}

void token::set_tracing(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->tracing = on;
}

std::vector<trace_entry> token::trace() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->trace;
}

void token::clear_trace() {
  std::lock_guard lock(impl_->mutex);
  impl_->trace.clear();
}

}  // namespace vtsim
