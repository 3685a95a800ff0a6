// The PC/SC declarations the front end implements: pcsc-lite's <winscard.h>
// on Linux; on Windows the system's, whose macros map the unsuffixed names
// used here (SCardListReaders, SCardConnect, SCARD_READERSTATE, ...) to the
// ANSI A forms that winscard.dll exports.
#pragma once

#if defined(_WIN32)
#if defined(VTSIM_WINSCARD_BUILD)
#define WINSCARDDATA __declspec(dllexport)  // g_rgSCardT0Pci and friends
#endif
#include <windows.h>
#include <winscard.h>

#define VTSIM_PCSC_API WINAPI

// Limits pcsc-lite's headers give and the Windows ones do not; the front end
// keeps pcsc-lite's values on both.
#ifndef MAX_READERNAME
#define MAX_READERNAME 128
#endif
#ifndef PCSCLITE_MAX_READERS_CONTEXTS
#define PCSCLITE_MAX_READERS_CONTEXTS 16
#endif
#ifndef MAX_BUFFER_SIZE_EXTENDED
#define MAX_BUFFER_SIZE_EXTENDED (4 + 3 + (1 << 16) + 3 + 2)
#endif
#else
#include <winscard.h>

#define VTSIM_PCSC_API
#endif
