/*
 * Writes a diagnostic text to the system log as a user warning, under a fixed prefix.
 */
#include "platform/diagnostic.h"

#include <syslog.h>

namespace vt::platform {

void diagnostic(const char* text) noexcept { ::syslog(LOG_USER | LOG_WARNING, "vantoriaa_pkcs11: %s", text); }

}  // namespace vt::platform
