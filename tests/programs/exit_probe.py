#!/usr/bin/python3
# A Python application (PyKCS11) that ends as most do, without C_Finalize:
# it loads the module named by its first argument and lists the slots, and
# then, by its second argument, exits at once ("slots"), after logging the
# user in with the PIN of its third argument ("login"), or with a thread
# blocked in C_WaitForSlotEvent ("wait"). It prints "exiting" right before
# it calls sys.exit(7). (PyKCS11's own waitForSlotEvent keeps Python's
# interpreter lock while it blocks, so the waiting thread calls the module
# through ctypes, which lets go of it.)
import ctypes
import sys
import threading
import time

import PyKCS11

lib = PyKCS11.PyKCS11Lib()
lib.load(sys.argv[1])
slots = lib.getSlotList(tokenPresent=True)
if not slots:
    sys.exit(92)
mode = sys.argv[2]
if mode == "login":
    session = lib.openSession(slots[0])
    session.login(sys.argv[3])
elif mode == "wait":
    module = ctypes.CDLL(sys.argv[1])
    slot = ctypes.c_ulong(0)
    threading.Thread(target=lambda: module.C_WaitForSlotEvent(0, ctypes.byref(slot), None), daemon=True).start()
    time.sleep(0.2)
elif mode != "slots":
    sys.exit(98)
print("exiting", flush=True)
sys.exit(7)
