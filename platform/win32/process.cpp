#include "platform/process.h"

namespace vt::platform {

void on_fork_child(void (*)()) noexcept {}

}  // namespace vt::platform
