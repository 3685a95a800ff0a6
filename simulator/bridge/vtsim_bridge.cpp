// vtsim_bridge: attaches a token state file to a vsmartcard-vpcd reader of a real pcscd.
// The virtual card connects to vpcd's port on the loopback interface; every message both
// ways is a 2-byte big-endian length and a payload. One-byte payloads from vpcd are control
// codes (0 power off, 1 power on, 2 reset, 4 send the ATR); longer ones are command APDUs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "simulator/vtsim/token.h"

namespace {

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

void usage() {
  std::fprintf(stderr,
               "usage: vtsim_bridge --state FILE --port N [--serial S] [--device-key KEY32] [--sm-expected N]\n"
               "  Serves the token kept in FILE (created blank when missing) to the vpcd reader\n"
               "  listening on 127.0.0.1:N until SIGTERM.\n");
}

class connection {
 public:
  explicit connection(int fd) : fd_(fd) {}
  ~connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  // vpcd writes length and payload separately: without quick ACKs every exchange waits for a delayed ACK.
  void quick_ack() const {
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  }

  bool read_exact(std::uint8_t* out, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::recv(fd_, out, size, 0);
      if (n < 0 && errno == EINTR && !g_stop) continue;
      if (n <= 0) return false;
      quick_ack();
      out += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool receive(vtsim::bytes& message) {
    std::uint8_t header[2];
    if (!read_exact(header, 2)) return false;
    message.resize(static_cast<std::size_t>(header[0] << 8 | header[1]));
    return message.empty() || read_exact(message.data(), message.size());
  }

  bool send(const vtsim::bytes& payload) {
    vtsim::bytes frame{static_cast<std::uint8_t>(payload.size() >> 8), static_cast<std::uint8_t>(payload.size())};
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::size_t done = 0;
    while (done < frame.size()) {
      const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR && !g_stop) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  return fd;
}

// Serves one vpcd connection until it closes or a signal arrives.
void serve(connection& link, vtsim::token& card) {
  vtsim::bytes message;
  while (!g_stop && link.receive(message)) {
    if (message.size() == 1) {
      switch (message[0]) {
        case 0x00:  // power off
        case 0x01:  // power on
        case 0x02:  // reset
          card.reset();
          break;
        case 0x04:
          if (!link.send(card.atr())) return;
          break;
        default:
          break;
      }
      continue;
    }
    if (message.empty()) continue;
    if (!link.send(card.transmit(message))) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  vtsim::token_options options;
  long port = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!value) {
      usage();
      return 2;
    }
    if (arg == "--state") options.state_file = value;
    else if (arg == "--port") port = std::strtol(value, nullptr, 0);
    else if (arg == "--serial") options.serial = value;
    else if (arg == "--device-key") options.device_key = value;
    else if (arg == "--sm-expected") options.sm_expected = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 0));
    else {
      usage();
      return 2;
    }
    ++i;
  }
  if (options.state_file.empty() || port <= 0 || port > 65535) {
    usage();
    return 2;
  }
  std::string error;
  auto card = vtsim::token::open_or_create(options, &error);
  if (!card) {
    std::fprintf(stderr, "vtsim_bridge: %s\n", error.c_str());
    return 1;
  }

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);

  // vpcd listens once pcscd has loaded its driver, and again after a pcscd restart.
  while (!g_stop) {
    const int fd = connect_loopback(static_cast<std::uint16_t>(port));
    if (fd < 0) {
      ::usleep(100 * 1000);
      continue;
    }
    connection link(fd);
    serve(link, *card);
  }
  return 0;
}
