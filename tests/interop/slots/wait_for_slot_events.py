#!/usr/bin/python3
# A long-running PKCS#11 application: loads the module before any token is
# there and blocks in C_WaitForSlotEvent, reporting each event on a line of
# its own: "event <slot> present <serial>" (C_GetTokenInfo worked; "-" when
# it did not, as for a blank token) or "event <slot> absent". It runs until
# it is stopped.
import sys

import PyKCS11

lib = PyKCS11.PyKCS11Lib()
lib.load(sys.argv[1])
print("slots", len(lib.getSlotList(tokenPresent=True)), flush=True)
while True:
    slot = lib.waitForSlotEvent()
    if lib.getSlotInfo(slot).flags & PyKCS11.CKF_TOKEN_PRESENT:
        try:
            serial = lib.getTokenInfo(slot).serialNumber.strip()
        except PyKCS11.PyKCS11Error:
            serial = "-"
        print("event", slot, "present", serial, flush=True)
    else:
        print("event", slot, "absent", flush=True)
