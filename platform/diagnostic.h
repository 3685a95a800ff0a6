// diagnostic: one line for whoever looks after the machine, about something
// the module met and worked around (a torn record on a card). It goes to the
// system log (syslog on POSIX, the debugger output on Windows), never to the
// application's own output. The text must hold no PIN, key or other secret.
#pragma once

namespace vt::platform {

void diagnostic(const char* text) noexcept;

}  // namespace vt::platform
