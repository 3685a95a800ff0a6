/*
 * Implements the card's command path. process parses a raw APDU, classifies its class byte into a
 * family and looks the instruction up in a per-family rule table. When the class byte's 0x04 bit
 * asks for it, process unwraps secure messaging, then hands the plain command to dispatch, which
 * picks the handler by instruction byte. The plain response may be trimmed or padded for fault
 * injection, is wrapped again under the keys in force before the command, and ends with the status
 * word. adopt merges a state saved by another holder, and the access rules decide reads, writes
 * and uses of files.
 */
#include "simulator/card/card.h"

#include <vector>

#include "simulator/card/secure_messaging.h"
#include "simulator/card/status.h"

namespace vtsim {
namespace {

enum class cla_family { iso, proprietary, config };

// The 0x04 bit is masked off before matching, so 0x00 and 0x04 map to iso and 0x80 and 0x84 to
// proprietary. 0xF4 also masks to 0xF0 but is rejected, so config takes only 0xF0 itself. Any
// other class byte gives nullopt.
std::optional<cla_family> family_of(std::uint8_t cla) {
  switch (cla & ~0x04U) {
    case 0x00: return cla_family::iso;
    case 0x80: return cla_family::proprietary;
    case 0xF0: return cla == 0xF0 ? std::optional(cla_family::config) : std::nullopt;
    default: return std::nullopt;
  }
}

// sm_allowed lets the command come wrapped (class bit 0x04). sm_required makes wrapping mandatory,
// and a plain command is then refused with security_not_satisfied.
struct command_rule {
  cla_family family;
  std::uint8_t ins;
  bool sm_allowed;
  bool sm_required;
};

// Which class bytes each instruction accepts. Commands that carry PIN values must come wrapped.
constexpr command_rule kRules[] = {
    {cla_family::proprietary, 0x05, true, false},  // GetHealthStatus
    {cla_family::proprietary, 0x02, true, false},  // FormatDevice
    {cla_family::proprietary, 0x11, true, false},  // SecureMessageKAS
    {cla_family::config, 0x40, false, false},      // EnableDisableCD
    {cla_family::proprietary, 0x31, true, true},   // InstalPin
    {cla_family::iso, 0x84, false, false},         // GetChallenge
    {cla_family::iso, 0x82, false, false},         // ExternalAuth
    {cla_family::iso, 0x20, true, false},          // VerifyPIN
    {cla_family::proprietary, 0x32, true, false},  // GetPINInfo
    {cla_family::proprietary, 0x33, true, true},   // ChangePIN
    {cla_family::proprietary, 0x34, true, true},   // UnblockPIN, UnLoadPIN
    {cla_family::proprietary, 0x35, true, false},  // ClearSecureState
    {cla_family::iso, 0xA4, true, false},          // SelectFile
    {cla_family::proprietary, 0x42, true, false},  // CreateFile
    {cla_family::proprietary, 0x43, true, false},  // DeleteFile
    {cla_family::proprietary, 0x44, true, false},  // ReadBinary
    {cla_family::proprietary, 0x45, true, false},  // UpdateBinary
    {cla_family::iso, 0xCA, true, false},          // GetData
    {cla_family::iso, 0xDA, true, false},          // PubData
    {cla_family::proprietary, 0x12, true, false},  // SessionKeyKAS
    {cla_family::proprietary, 0x13, true, false},  // GenSessionKey
    {cla_family::proprietary, 0x61, true, false},  // SymImportSessionKey
    {cla_family::proprietary, 0x63, false, false}, // SymCryptInit
    {cla_family::proprietary, 0x64, false, false}, // SymEncryptUpdate
    {cla_family::proprietary, 0x65, false, false}, // SymEncryptFinal
    {cla_family::proprietary, 0x66, false, false}, // SymDecryptUpdate
    {cla_family::proprietary, 0x67, false, false}, // SymDecryptFinal
    {cla_family::proprietary, 0x18, true, false},  // SaveSession
    {cla_family::proprietary, 0x19, true, false},  // LoadSession
    {cla_family::proprietary, 0x81, true, false},  // AsymGenKeypair
    {cla_family::proprietary, 0x82, true, false},  // AsymImportPub
    {cla_family::proprietary, 0x83, true, false},  // AsymImportPri
    {cla_family::proprietary, 0x84, true, false},  // AsymExportPub
    {cla_family::proprietary, 0x89, true, false},  // AsymSign
    {cla_family::proprietary, 0x87, true, false},  // AsymEnDecrypt
    {cla_family::proprietary, 0x88, true, false},  // AsymKeyOperation
};

// Linear search. Each (family, ins) pair appears once, but 0x82 and 0x84 appear under both iso and
// proprietary, and dispatch tells those apart by the class byte.
const command_rule* find_rule(cla_family family, std::uint8_t ins) {
  for (const auto& r : kRules) {
    if (r.family == family && r.ins == ins) return &r;
  }
  return nullptr;
}

}  // namespace

// A state without a master file gets a fresh one, so current_df can always fall back to st_.mf.
card::card(persistent_state state) : st_(std::move(state)) {
  if (!st_.mf) st_.mf = persistent_state::make_mf();
}

// Only volatile state is dropped. The persistent state and dirty_ are left as they are.
void card::reset() { v_.clear(); }

void card::adopt(persistent_state fresh) {
  if (!fresh.mf) fresh.mf = persistent_state::make_mf();
  std::vector<std::uint16_t> path;  // the current directory's identifiers, innermost first
  // Walks from the current directory up to, but not including, the master file. A null current_df,
  // which stands for the master file, leaves the path empty.
  for (const file_node* n = v_.current_df; n != nullptr && n->parent != nullptr; n = n->parent) path.push_back(n->fid);
  // A verified PIN stays verified only when it exists in both states, is neither empty nor blocked
  // in the fresh one, and keeps the same proof key.
  for (std::size_t id = 0; id < v_.verified.size(); ++id) {
    if (!v_.verified.test(id)) continue;
    const auto before = st_.pins.find(static_cast<std::uint8_t>(id));
    const auto now = fresh.pins.find(static_cast<std::uint8_t>(id));
    const bool same = before != st_.pins.end() && now != fresh.pins.end() && !now->second.empty &&
                      now->second.remaining > 0 && now->second.proof_key == before->second.proof_key;
    if (!same) v_.verified.reset(id);
  }
  // Bit k stands for the device key stored at keys[k-1], so bit 0 is unused and the loop starts at
  // 1. An authentication survives only while its key has tries left and keeps the same value.
  for (std::size_t k = 1; k < v_.authenticated.size(); ++k) {
    const auto& now = fresh.keys[k - 1];
    if (v_.authenticated.test(k) && (now.remaining == 0 || now.value != st_.keys[k - 1].value))
      v_.authenticated.reset(k);
  }
  // The path was taken from the old tree before this move replaces it.
  st_ = std::move(fresh);
  file_node* dir = nullptr;
  if (!path.empty()) {
    dir = st_.mf.get();
    // Replays the path from outermost to innermost in the new tree. For example, a current
    // directory 0x2000 inside 0x1000 gives path {0x2000, 0x1000}, which is looked up as 0x1000,
    // then 0x2000. A missing identifier or a non-directory on the way ends at null, which
    // current_df reads as the master file.
    for (auto it = path.rbegin(); it != path.rend() && dir != nullptr; ++it) {
      dir = dir->child_by_fid(*it);
      if (dir != nullptr && dir->kind != kind_directory) dir = nullptr;
    }
  }
  v_.current_df = dir;
  // The adopted state came from another holder's saved copy, so it is not marked as changed here.
  dirty_ = false;
}

// Reading clears the flag, so each change is reported once.
bool card::take_dirty() {
  const bool was = dirty_;
  dirty_ = false;
  return was;
}

bytes card::process(byte_view raw, std::size_t extra_plain, std::optional<std::size_t> keep_plain) {
  response r;
  bool wrapped = false;
  sm_key enc = v_.sm_enc, mac = v_.sm_mac;  // a key agreement answers under the keys it replaces
  const auto parsed = command_apdu::parse(raw);
  const auto family = parsed ? family_of(parsed->cla) : std::nullopt;
  const command_rule* rule = family ? find_rule(*family, parsed->ins) : nullptr;
  // Checks run in order. An unparsable APDU gives wrong_length and an unknown class byte gives
  // cla_not_supported. An instruction that is not allowed for this family gives cla_not_supported
  // if another family knows it, else ins_not_supported. For example, class 0x00 with ins 0x31 is
  // listed only as proprietary, so it gets cla_not_supported.
  if (!parsed) {
    r = sw::wrong_length;
  } else if (!family) {
    r = sw::cla_not_supported;
  } else if (!rule) {
    r = find_rule(cla_family::iso, parsed->ins) || find_rule(cla_family::proprietary, parsed->ins) ||
                find_rule(cla_family::config, parsed->ins)
            ? sw::cla_not_supported
            : sw::ins_not_supported;
  } else if ((parsed->cla & 0x04U) != 0 && *family != cla_family::config) {
    if (!rule->sm_allowed) {
      r = sw::cla_not_supported;
    } else {
      // When unwrapping fails, its own status word is the answer and nothing is dispatched.
      auto unwrapped = sm_unwrap_command(*parsed, enc, mac);
      if (!unwrapped.plain) {
        r = unwrapped.sw;
      } else {
        wrapped = true;
        command_apdu plain_command = *parsed;
        plain_command.data = *unwrapped.plain;
        // wrapped=true tells handlers such as format_device that the command arrived under secure
        // messaging. The unwrapped plaintext is wiped right after the handler returns.
        r = dispatch(plain_command, true);
        wipe(*unwrapped.plain);
      }
    }
  } else if (rule->sm_required) {
    r = sw::security_not_satisfied;
  } else {
    r = dispatch(*parsed, false);
  }

  // Fault injection acts on the plain data. keep_plain shortens it only when it is longer, then
  // extra_plain appends 0xEE bytes. For example, 10 bytes with keep_plain 4 and extra_plain 2 give
  // 4 data bytes followed by two 0xEE.
  if (keep_plain && *keep_plain < r.data.size()) r.data.resize(*keep_plain);
  if (extra_plain != 0) r.data.insert(r.data.end(), extra_plain, 0xEE);
  bytes out;
  // Only a wrapped command that has response data gets a wrapped reply. An empty body goes back as
  // the bare status word, and a plain command's reply is never wrapped.
  if (wrapped && !r.data.empty()) {
    out = sm_wrap_response(r.data, enc, mac);
  } else {
    out = std::move(r.data);
  }
  // Wipes whatever remains in r.data and the local copies of both secure-messaging keys.
  wipe(r.data);
  wipe(enc.data(), enc.size());
  wipe(mac.data(), mac.size());
  // The status word follows the data, SW1 (high byte) then SW2.
  out.push_back(static_cast<std::uint8_t>(r.sw >> 8));
  out.push_back(static_cast<std::uint8_t>(r.sw));
  return out;
}

response card::dispatch(const command_apdu& c, bool wrapped) {
  // iso separates the two instructions shared by both families. Under class 0x00 or 0x04, 0x84 and
  // 0x82 are challenge and external authentication; under any other class they are public-key
  // export and import.
  const bool iso = (c.cla & ~0x04U) == 0x00;
  switch (c.ins) {
    case 0x05: return get_health_status(c);
    case 0x02: return format_device(c, wrapped);
    case 0x11: return secure_message_kas(c);
    case 0x40: return enable_disable_cd(c);
    case 0x31: return instal_pin(c);
    case 0x84: return iso ? get_challenge(c) : asym_export_pub(c);
    case 0x82: return iso ? external_auth(c) : asym_import_pub(c);
    case 0x20: return verify_pin(c);
    case 0x32: return get_pin_info(c);
    case 0x33: return change_pin(c);
    case 0x34: return unblock_pin(c);
    case 0x35: return clear_secure_state(c);
    case 0xA4: return select_file(c);
    case 0x42: return create_file(c);
    case 0x43: return delete_file(c);
    case 0x44: return read_binary(c);
    case 0x45: return update_binary(c);
    case 0xCA: return get_data(c);
    case 0xDA: return pub_data(c);
    case 0x12: return session_key_kas(c);
    case 0x13: return gen_session_key(c);
    case 0x61: return sym_import_session_key(c);
    case 0x63: return sym_crypt_init(c);
    case 0x64: return sym_crypt(c, true, false);
    case 0x65: return sym_crypt(c, true, true);
    case 0x66: return sym_crypt(c, false, false);
    case 0x67: return sym_crypt(c, false, true);
    case 0x18: return save_load_session(c, true);
    case 0x19: return save_load_session(c, false);
    case 0x81: return asym_gen_keypair(c);
    case 0x83: return asym_import_pri(c);
    case 0x89: case 0x87: case 0x88: return asym_private_op(c);
    default: return sw::ins_not_supported;
  }
}

// PIN 1 meets every rule except never, PIN 2 meets only the pin rule, and device key 1 meets only
// device_or_so.
bool card::rule_met(std::uint8_t rule) const {
  switch (rule) {
    case access::free: return true;
    case access::never: return false;
    case access::pin: return pin_verified(1) || pin_verified(2);
    case access::device_or_so: return v_.authenticated.test(1) || pin_verified(1);
    default: return pin_verified(1);  // access::so and values without a meaning of their own
  }
}

// Files readable by anyone hold public metadata: a PIN-level write right on them is open too,
// so that a public session can keep its objects' records up to date.
bool card::may_write(const file_node& f) const {
  // access[0] is the read rule, access[1] the write rule and access[2] the use rule. For example,
  // a file with free read and pin write is writable with no PIN verified, while a directory with
  // the same bytes still needs PIN 1 or 2.
  if (f.kind == kind_file && f.access[1] == access::pin && f.access[0] == access::free) return true;
  return rule_met(f.access[1]);
}

// A null current_df stands for the master file.
file_node& card::current_df() { return v_.current_df ? *v_.current_df : *st_.mf; }

// Clamped to zero when used memory reaches or passes the total, so the unsigned subtraction never
// wraps.
std::size_t card::free_memory() const {
  const std::size_t used = st_.used_memory();
  return used >= st_.total_memory ? 0 : st_.total_memory - used;
}

}  // namespace vtsim
