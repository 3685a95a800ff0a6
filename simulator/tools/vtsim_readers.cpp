// vtsim_readers: lists the PC/SC readers of the running pcscd, one a line,
// "yes" or "no" for a card in it, a tab and the reader name. With --wait,
// waits until every named reader holds a card (vtsim-pcscd's readiness).
#include <winscard.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: vtsim_readers [--timeout SECONDS] [--wait READER]...\n"
               "  Lists the PC/SC readers and whether a card is in each; with --wait, exits 0\n"
               "  once every named reader holds a card, 1 when the time-out passes first.\n");
}

struct reader_state {
  std::string name;
  bool card = false;
};

// The readers as pcscd sees them now; empty when pcscd does not answer.
std::vector<reader_state> readers(SCARDCONTEXT context) {
  DWORD length = 0;
  if (SCardListReaders(context, nullptr, nullptr, &length) != SCARD_S_SUCCESS || length == 0) return {};
  std::string list(length, '\0');
  if (SCardListReaders(context, nullptr, list.data(), &length) != SCARD_S_SUCCESS) return {};
  std::vector<reader_state> out;
  for (std::size_t at = 0; at < list.size() && list[at] != '\0';) {
    const std::string name(list.c_str() + at);
    at += name.size() + 1;
    out.push_back({name, false});
  }
  std::vector<SCARD_READERSTATE> states(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    states[i].szReader = out[i].name.c_str();
    states[i].dwCurrentState = SCARD_STATE_UNAWARE;
  }
  if (SCardGetStatusChange(context, 0, states.data(), static_cast<DWORD>(states.size())) == SCARD_S_SUCCESS) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i].card = (states[i].dwEventState & SCARD_STATE_PRESENT) != 0;
  }
  return out;
}

bool all_present(const std::vector<reader_state>& now, const std::vector<std::string>& wanted) {
  for (const std::string& w : wanted) {
    bool found = false;
    for (const reader_state& r : now) found = found || (r.name == w && r.card);
    if (!found) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> wanted;
  double timeout = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc || (arg != "--wait" && arg != "--timeout")) {
      usage();
      return 2;
    }
    if (arg == "--wait") wanted.emplace_back(argv[++i]);
    else timeout = std::strtod(argv[++i], nullptr);
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  for (;;) {
    SCARDCONTEXT context = 0;
    std::vector<reader_state> now;
    // A fresh context each round: pcscd may only just have started.
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) == SCARD_S_SUCCESS) {
      now = readers(context);
      SCardReleaseContext(context);
    }
    if (wanted.empty()) {
      for (const reader_state& r : now) std::printf("%s\t%s\n", r.card ? "yes" : "no", r.name.c_str());
      return now.empty() ? 1 : 0;
    }
    if (all_present(now, wanted)) return 0;
    if (std::chrono::steady_clock::now() >= deadline) {
      for (const std::string& w : wanted) {
        if (!all_present(now, {w})) std::fprintf(stderr, "vtsim_readers: no card in \"%s\"\n", w.c_str());
      }
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}
