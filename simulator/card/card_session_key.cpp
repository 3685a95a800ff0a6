// Session keys: slots filled by generation or by import (RFC 3394 under the key agreed for
// AES-256 CBC), a stored-key area for SaveSession / LoadSession, and chunked ECB/CBC ciphering.
#include "simulator/card/card.h"
#include "simulator/card/status.h"
#include "simulator/crypto/key_wrap.h"
#include "simulator/crypto/random.h"

namespace vtsim {
namespace {

// Runs whole blocks through the context's cipher, keeping the CBC chain.
bool run_blocks(sym_context& ctx, bool encrypt, byte_view in, bytes& out) {
  // make_block_key yields nullopt when the key length does not match its algorithm, so a damaged
  // slot turns into false here and an error status in the caller.
  const auto key = make_block_key(ctx.key);
  if (!key) return false;
  bytes part;
  const bool ok = ctx.cbc ? cbc_crypt(*key, encrypt, ctx.iv, in, part) : ecb_crypt(*key, encrypt, in, part);
  append(out, part);
  wipe(part);
  bytes k = key->key;
  wipe(k);
  return ok;
}

}  // namespace

// P2 names the slot and any byte is accepted: operator[] creates a missing slot, and an existing
// key is wiped before the fresh random one of the algorithm's length replaces it.
response card::gen_session_key(const command_apdu& c) {
  if (c.p1 != 0) return sw::wrong_p1p2;
  if (c.data.size() != 4) return sw::wrong_length;
  const std::uint32_t algorithm = get_u32(c.data, 0);
  const std::size_t length = sym_key_length(algorithm);
  if (length == 0) return sw::wrong_data;
  auto& slot = v_.session_keys[c.p2];
  wipe(slot.key);
  slot = {algorithm, random_bytes(length)};
  return sw::ok;
}

// Data is a 4-byte algorithm id followed by the RFC 3394 wrapped key; 24 bytes is the smallest
// wrap, that of a 16-byte key plus its 8-byte integrity block.
response card::sym_import_session_key(const command_apdu& c) {
  if (c.p1 != 1) return sw::wrong_p1p2;
  if (c.data.size() < 4 + 24) return sw::wrong_length;
  const std::uint32_t algorithm = get_u32(c.data, 0);
  const std::size_t length = sym_key_length(algorithm);
  if (length == 0) return sw::wrong_data;
  // The key encryption key is the one agreed for AES-256 CBC; without a 32-byte agreed key nothing
  // can be unwrapped.
  const auto kek = v_.transport_keys.find(alg::aes256_cbc);
  if (kek == v_.transport_keys.end() || kek->second.size() != 32) return sw::conditions_not_satisfied;
  auto key = aes_key_unwrap(kek->second, c.data.subspan(4));
  // The unwrapped length must match the algorithm, e.g. 0x40002020 needs 32 bytes, so a 40-byte
  // wrap; a mismatched key is wiped before the refusal.
  if (!key || key->size() != length) {
    if (key) wipe(*key);
    return sw::wrong_data;
  }
  auto& slot = v_.session_keys[c.p2];
  wipe(slot.key);
  slot = {algorithm, std::move(*key)};
  return sw::ok;
}

// P1: 1 pads the last block (PKCS#7), 0 takes whole blocks only. The IV defaults to zeros.
response card::sym_crypt_init(const command_apdu& c) {
  // A new init always replaces a running operation, whose key copy and pending bytes are wiped
  // first, even mid-stream.
  if (c.p1 > 1) return sw::wrong_p1p2;
  const auto slot = v_.session_keys.find(c.p2);
  if (slot == v_.session_keys.end()) return sw::data_not_found;
  const auto key = make_block_key(slot->second);
  if (!key) return sw::data_not_found;
  const std::size_t bs = key->block_size();
  // An IV, when given, must be exactly one block of the key's cipher.
  if (!c.data.empty() && c.data.size() != bs) return sw::wrong_length;
  if (v_.crypt) {
    wipe(v_.crypt->key.key);
    wipe(v_.crypt->pending);
  }
  sym_context ctx;
  // The context keeps its own copy of the key, so later changes to the slot do not affect the
  // operation already set up.
  ctx.key = slot->second;
  // The low bit of the algorithm id selects CBC: 0x40002021 is CBC, 0x40002020 ECB.
  ctx.cbc = (slot->second.algorithm & 1U) != 0;
  ctx.pad = c.p1 == 1;
  ctx.iv = c.data.empty() ? bytes(bs, 0) : bytes(c.data.begin(), c.data.end());
  v_.crypt = std::move(ctx);
  return sw::ok;
}

// The direction is fixed by the first call after init; input accumulates in pending, a non-final
// call returns only the whole blocks it could process, and every final call, like every error
// after this point, ends the context through finish so the next operation needs a new init.
response card::sym_crypt(const command_apdu& c, bool encrypt, bool final) {
  if (c.p1 != 0 || c.p2 != 0) return sw::wrong_p1p2;
  if (!v_.crypt) return sw::conditions_not_satisfied;
  sym_context& ctx = *v_.crypt;
  const int direction = encrypt ? 1 : 2;
  if (ctx.direction != 0 && ctx.direction != direction) return sw::conditions_not_satisfied;
  ctx.direction = direction;
  append(ctx.pending, c.data);
  // Bit 0x100 marks the des3 family in make_block_key, with 8-byte blocks; every other id uses 16.
  const std::size_t bs = ctx.key.algorithm & 0x100U ? 8 : 16;
  auto finish = [this](response r) {
    wipe(v_.crypt->key.key);
    wipe(v_.crypt->pending);
    v_.crypt.reset();
    return r;
  };

  // Only whole blocks are processed now, e.g. 37 pending bytes with 16-byte blocks gives take 32
  // and 5 bytes wait.
  std::size_t take = ctx.pending.size() / bs * bs;
  // Decryption with padding keeps the last block back: it may hold the padding.
  if (!encrypt && ctx.pad && !final && take == ctx.pending.size() && take > 0) take -= bs;
  if (final) {
    if (encrypt && ctx.pad) {
      // p runs from 1 to bs: 13 bytes pending add 3 bytes of 0x03, 16 pending add a whole block of
      // 0x10.
      const std::size_t p = bs - ctx.pending.size() % bs;
      ctx.pending.insert(ctx.pending.end(), p, static_cast<std::uint8_t>(p));
    } else if (ctx.pending.size() % bs != 0 || (!encrypt && ctx.pad && ctx.pending.size() != bs)) {
      return finish(sw::wrong_length);
    }
    take = ctx.pending.size();
  }
  bytes out;
  if (!run_blocks(ctx, encrypt, byte_view(ctx.pending).subspan(0, take), out)) return finish(sw::no_precise_diagnosis);
  ctx.pending.erase(ctx.pending.begin(), ctx.pending.begin() + static_cast<std::ptrdiff_t>(take));
  if (!final) return out;
  if (!encrypt && ctx.pad) {
    // The last byte gives the padding length and all p trailing bytes must equal it, e.g. an
    // ending 03 03 03 drops 3 bytes.
    const std::uint8_t p = out.empty() ? 0 : out.back();
    bool good = p >= 1 && p <= bs;
    for (std::size_t i = 0; good && i < p; ++i) good = out[out.size() - 1 - i] == p;
    if (!good) {
      wipe(out);
      return finish(sw::wrong_data);
    }
    out.resize(out.size() - p);
  }
  return finish(response(std::move(out)));
}

// SaveSession copies session key slot P2 into stored key P1; LoadSession copies it back.
response card::save_load_session(const command_apdu& c, bool save) {
  // Save checks session slot P2 and creates or overwrites stored key P1; dirty_ marks the
  // persistent store as changed. Load copies stored key P1 into slot P2, creating the slot, and
  // changes only volatile state.
  if (!c.data.empty()) return sw::wrong_length;
  if (save) {
    const auto slot = v_.session_keys.find(c.p2);
    if (slot == v_.session_keys.end()) return sw::data_not_found;
    auto& stored = st_.saved_keys[c.p1];
    wipe(stored.key);
    stored = slot->second;
    dirty_ = true;
    return sw::ok;
  }
  const auto stored = st_.saved_keys.find(c.p1);
  if (stored == st_.saved_keys.end()) return sw::data_not_found;
  auto& slot = v_.session_keys[c.p2];
  wipe(slot.key);
  slot = stored->second;
  return sw::ok;
}

}  // namespace vtsim
