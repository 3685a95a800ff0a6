// SCardListCards, which pcsc-lite does not declare; libvtsim_pcsc.so offers it under the
// Windows name (GUID arguments are accepted and ignored). Windows declares it itself
// (SCardListCardsA).
#pragma once

#include <winscard.h>

#if !defined(_WIN32)
extern "C" LONG SCardListCards(SCARDCONTEXT hContext, LPCBYTE pbAtr, const void* rgguidInterfaces,
                               DWORD cguidInterfaceCount, LPSTR mszCards, LPDWORD pcchCards);
#endif
