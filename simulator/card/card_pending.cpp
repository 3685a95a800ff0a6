// Commands whose card side is still being written answer "instruction not supported".
#include "simulator/card/card.h"
#include "simulator/card/status.h"

namespace vtsim {

// Each of these ignores its arguments and answers ins_not_supported whatever the P1, P2 or data.
response card::secure_message_kas(const command_apdu&) { return sw::ins_not_supported; }
response card::asym_gen_keypair(const command_apdu&) { return sw::ins_not_supported; }
response card::asym_import_pub(const command_apdu&) { return sw::ins_not_supported; }
response card::asym_import_pri(const command_apdu&) { return sw::ins_not_supported; }
response card::asym_export_pub(const command_apdu&) { return sw::ins_not_supported; }
response card::asym_private_op(const command_apdu&) { return sw::ins_not_supported; }
response card::session_key_kas(const command_apdu&) { return sw::ins_not_supported; }
response card::gen_session_key(const command_apdu&) { return sw::ins_not_supported; }
response card::sym_import_session_key(const command_apdu&) { return sw::ins_not_supported; }
response card::sym_crypt_init(const command_apdu&) { return sw::ins_not_supported; }
// The two flags are ignored as well, so every mode of the symmetric operation gets the same
// refusal.
response card::sym_crypt(const command_apdu&, bool, bool) { return sw::ins_not_supported; }
// Saving and loading share one entry, and both directions answer ins_not_supported.
response card::save_load_session(const command_apdu&, bool) { return sw::ins_not_supported; }

}  // namespace vtsim
