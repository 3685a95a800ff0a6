// The PINs a token formatted by token_worker gets.
#pragma once

namespace vt::test {

inline constexpr char WORKER_SO_PIN[] = "worker-so-pin";
inline constexpr char WORKER_USER_PIN[] = "worker-user-pin";

}  // namespace vt::test
