// Control of the in-process PC/SC front end (libvtsim_pcsc.so): the virtual readers
// and the tokens in them. The SCard* functions of the same library see these readers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simulator/vtsim/token.h"

namespace vtsim {

// Drops every reader, card, context and handle (waits in progress end with SCARD_E_INVALID_HANDLE).
void reset_all();

// Reader arrival and departure; false when the name is taken / unknown, or 16 readers exist.
bool add_reader(const std::string& name);
bool remove_reader(const std::string& name);
std::vector<std::string> reader_names();

// Card insertion and removal; insertion powers the token up (a fresh volatile state).
bool insert_card(const std::string& reader, std::shared_ptr<token> card);
std::shared_ptr<token> remove_card(const std::string& reader);
std::shared_ptr<token> card_in(const std::string& reader);

// A reset by another application: the card loses its volatile state and every handle
// connected to it gets SCARD_W_RESET_CARD until it reconnects.
bool reset_card(const std::string& reader);

// Number of SCardGetStatusChange calls blocked right now (lets tests wait for a waiter).
int status_waiters();

// The PC/SC service going away and coming back. While it is stopped every call answers
// SCARD_E_NO_SERVICE and blocked status-change waits end with it; stopping drops every
// context and handle (they answer SCARD_E_INVALID_HANDLE once the service is back) and
// powers the cards down. Readers and cards stay where they are.
void stop_service();
void start_service();

// A card pulled in the middle of an exchange: the next SCardTransmit to `reader` whose
// instruction byte is `ins`, after `skip` such exchanges, removes the card from the reader
// and answers SCARD_W_REMOVED_CARD; with `executed` the card has run the command first
// (its answer is lost). One pull per call; a removal or reset_all disarms it.
struct pull_plan {
  std::uint8_t ins = 0;
  unsigned skip = 0;
  bool executed = false;
};
bool pull_card_during(const std::string& reader, pull_plan plan);

// The card name SCardListCards reports for the token's ATR.
inline constexpr char card_name[] = "KorvexCryptoFIPS zCOS";

}  // namespace vtsim
