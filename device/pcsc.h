// The PC/SC (WinSCard) API as the device layer calls it. Windows exports the
// ANSI entry points with an A suffix; pcsc-lite has the same calls without
// it. Only device_winscard and the reader registry call through here.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <winscard.h>
#define VT_SCardListReaders SCardListReadersA
#define VT_SCardConnect SCardConnectA
#else
#include <winscard.h>
#define VT_SCardListReaders SCardListReaders
#define VT_SCardConnect SCardConnect
#endif
