#!/usr/bin/env python3
"""Compares two recordings of the DLL's session made through tessera.exe's
tap: everything the DLL asked of the camera and was answered, and the
identities it found on the way, must be equal; only when it happened
(`created`, each exchange's `at` and `took`) may differ, and the instance
part of a device path, which tessera.exe's emulated camera takes from its
process ("7&1b0&0&0000").
Usage: same_sessions.py BEFORE.json AFTER.json
"""
import sys

from compare_recordings import instance_free, load

TIMES = ("created", "at", "took")


def timeless(value):
    if isinstance(value, dict):
        return {k: instance_free(v) if k == "displayName" else timeless(v) for k, v in value.items() if k not in TIMES}
    if isinstance(value, list):
        return [timeless(v) for v in value]
    return value


def main():
    before, after = (timeless(load(path)) for path in sys.argv[1:3])
    if before == after:
        return 0
    for key in sorted(set(before) | set(after)):
        if key != "exchanges" and before.get(key) != after.get(key):
            print(f"{key}: before {before.get(key)!r}, now {after.get(key)!r}")
    b, a = before.get("exchanges", []), after.get("exchanges", [])
    for i in range(max(len(b), len(a))):
        was = b[i] if i < len(b) else None
        now = a[i] if i < len(a) else None
        if was != now:
            print(f"exchange {i + 1}: before {was!r}\n{' ' * len(str(i + 1))}           now    {now!r}")
            break
    if len(b) != len(a):
        print(f"{len(b)} exchanges before, {len(a)} now")
    return 1


if __name__ == "__main__":
    sys.exit(main())
