#!/usr/bin/python3
"""A keyboard made by uinput. Says "ready", and for each line on its input types Ctrl+S and A."""
import fcntl
import glob
import os
import struct
import sys
import time

UI_DEV_CREATE, UI_DEV_DESTROY, UI_SET_EVBIT, UI_SET_KEYBIT, UI_DEV_SETUP = 0x5501, 0x5502, 0x40045564, 0x40045565, 0x405C5503
EV_SYN, EV_KEY = 0, 1
KEY_LEFTCTRL, KEY_A, KEY_S = 29, 30, 31
BUS_USB = 3

device = os.open("/dev/uinput", os.O_WRONLY)
fcntl.ioctl(device, UI_SET_EVBIT, EV_KEY)
# Enough keys to be taken for a keyboard.
for key in range(1, 128):
    fcntl.ioctl(device, UI_SET_KEYBIT, key)
fcntl.ioctl(device, UI_DEV_SETUP, struct.pack("HHHH80sI", BUS_USB, 1, 1, 1, b"test keyboard", 0))
fcntl.ioctl(device, UI_DEV_CREATE)
deadline = time.monotonic() + 20
while not glob.glob("/dev/input/event*"):
    if time.monotonic() > deadline:
        sys.exit("there is no /dev/input/event*: is evdev loaded?")
    time.sleep(0.01)
print("ready", flush=True)
for line in sys.stdin:
    for key, value in [(KEY_LEFTCTRL, 1), (KEY_S, 1), (KEY_S, 0), (KEY_LEFTCTRL, 0), (KEY_A, 1), (KEY_A, 0)]:
        os.write(device, struct.pack("qqHHi", 0, 0, EV_KEY, key, value) + struct.pack("qqHHi", 0, 0, EV_SYN, 0, 0))
        time.sleep(0.05)
    print("typed", flush=True)
fcntl.ioctl(device, UI_DEV_DESTROY)
