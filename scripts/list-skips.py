#!/usr/bin/env python3
"""Prints a line for every test that a ctest JUnit file says was skipped or didn't run: `list-skips.py PRESET FILE`."""
import re
import sys
import xml.etree.ElementTree

preset, path = sys.argv[1:3]
for case in xml.etree.ElementTree.parse(path).getroot().iter("testcase"):
    if case.get("status") in ("notrun", "disabled") or case.find("skipped") is not None:
        output = case.findtext("system-out") or ""
        reason = re.search(r"Skipped\n(.+)|^skipped: (.+)$", output, re.M)
        text = next((group for group in reason.groups() if group), "") if reason else ""
        print(f"{preset}: {case.get('name')}: {text}")
