// The PC/SC (WinSCard) API as the device layer calls it. Windows exports the
// ANSI entry points with an A suffix; pcsc-lite has the same calls without
// it. Only device_winscard, the reader registry and the slot-event notifier
// call through here.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <winscard.h>
#define VT_SCardListReaders SCardListReadersA
#define VT_SCardConnect SCardConnectA
#define VT_SCardStatus SCardStatusA
#define VT_SCardGetStatusChange SCardGetStatusChangeA
#define VT_SCardListCards SCardListCardsA
using VT_SCARD_READERSTATE = SCARD_READERSTATEA;
// The plug-and-play pseudo-reader of the status-change wait.
inline constexpr char VT_PNP_READER[] = "\\\\?PNP?\\NOTIFICATION";
#else
#include <winscard.h>
#define VT_SCardListReaders SCardListReaders
#define VT_SCardConnect SCardConnect
#define VT_SCardStatus SCardStatus
#define VT_SCardGetStatusChange SCardGetStatusChange
using VT_SCARD_READERSTATE = SCARD_READERSTATE;
// pcsc-lite compares the pseudo-reader's name exactly, in this spelling.
inline constexpr char VT_PNP_READER[] = "\\\\?PnP?\\Notification";
#endif
