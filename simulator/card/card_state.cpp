/*
 * Helpers behind the token's state types: bit sizes and wiping of asymmetric keys, lookup and
 * memory accounting in the file tree, the default master file, clearing of volatile state, and the
 * mapping from symmetric algorithm ids to key lengths and block-cipher keys. used_memory sums the
 * tree's recursive footprint with fixed charges for PINs and saved keys. make_block_key relies on
 * sym_key_length, so both agree on which ids are valid.
 */
#include "simulator/card/card_state.h"

namespace vtsim {

// Any other algorithm id gives 0 bits.
unsigned asym_key::bits() const {
  switch (algorithm) {
    case alg::rsa1024: return 1024;
    case alg::rsa2048: return 2048;
    case alg::ec256: return 256;
    case alg::ec521: return 521;
    default: return 0;
  }
}

// Clearing after the wipe makes has_private report false afterwards.
void asym_key::wipe_private() {
  vtsim::wipe(d);
  vtsim::wipe(p);
  vtsim::wipe(q);
  vtsim::wipe(scalar);
  d.clear();
  p.clear();
  q.clear();
  scalar.clear();
}

file_node* file_node::child_by_fid(std::uint16_t id) const {
  for (const auto& c : children) {
    if (c->fid == id) return c.get();
  }
  return nullptr;
}

file_node* file_node::child_by_name(std::string_view n) const {
  // An empty name never matches, so unnamed nodes cannot be found by name.
  if (n.empty()) return nullptr;
  for (const auto& c : children) {
    if (c->name == n) return c.get();
  }
  return nullptr;
}

// A file with 100 content bytes and no key counts 132; a directory holding two such files counts
// 32 + 264 = 296.
std::size_t file_node::footprint() const {
  constexpr std::size_t kHeader = 32;  // what the card spends on a file's descriptor
  std::size_t total = kHeader + content.size();
  if (key) total += key->n.size() + key->e.size() + key->d.size() + key->p.size() + key->q.size() + key->x.size() +
                    key->y.size() + key->scalar.size();
  for (const auto& c : children) total += c->footprint();
  return total;
}

std::unique_ptr<file_node> persistent_state::make_mf() {
  auto mf = std::make_unique<file_node>();
  mf->fid = 0x3F00;
  mf->name = "MF";
  mf->kind = kind_directory;
  mf->access = {access::device_or_so, access::device_or_so, 0};
  return mf;
}

std::size_t persistent_state::used_memory() const {
  std::size_t used = mf ? mf->footprint() : 0;
  // Each PIN is charged 48 bytes and each saved key 8 plus its length, e.g. two PINs and one
  // 32-byte saved key add 96 + 40 = 136.
  used += pins.size() * 48;
  for (const auto& [index, key] : saved_keys) used += 8 + key.key.size();
  return used;
}

// Secrets are wiped before their containers are emptied; persistent state is untouched.
void volatile_state::clear() {
  current_df = nullptr;
  verified.reset();
  authenticated.reset();
  vtsim::wipe(challenge);
  challenge.clear();
  vtsim::wipe(sm_enc.data(), sm_enc.size());
  vtsim::wipe(sm_mac.data(), sm_mac.size());
  sm_agreed = false;
  vtsim::wipe(sm_ephemeral);
  sm_ephemeral.clear();
  vtsim::wipe(session_ephemeral);
  session_ephemeral.clear();
  for (auto& [a, k] : transport_keys) vtsim::wipe(k);
  transport_keys.clear();
  for (auto& [s, k] : session_keys) vtsim::wipe(k.key);
  session_keys.clear();
  if (crypt) {
    vtsim::wipe(crypt->key.key);
    vtsim::wipe(crypt->pending);
  }
  crypt.reset();
}

std::size_t sym_key_length(std::uint32_t algorithm) {
  // The two ids of each pair differ only in the low bit (ECB or CBC) and share a length; unknown
  // ids give 0, which callers treat as invalid.
  switch (algorithm) {
    case 0x40002000: case 0x40002001: return 16;
    case 0x40002010: case 0x40002011: return 24;
    case 0x40002020: case 0x40002021: return 32;
    case 0x40002110: case 0x40002111: return 16;
    case 0x40002120: case 0x40002121: return 24;
    default: return 0;
  }
}

std::optional<block_key> make_block_key(const sym_key& key) {
  const std::size_t length = sym_key_length(key.algorithm);
  if (length == 0 || key.key.size() != length) return std::nullopt;
  block_key k;
  k.family = (key.algorithm & 0x100U) ? cipher_family::des3 : cipher_family::aes;
  k.key = key.key;
  return k;
}

}  // namespace vtsim
