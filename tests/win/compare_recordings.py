#!/usr/bin/env python3
"""Compares a session recorded by tessera.exe (the DLL tapped, the Windows
virtual camera) with one the Linux platform layer recorded of the same
session, entry by entry. Where the two systems must differ it allows:

- when it happened: `created`, and each exchange's `at` and `took`;
- the instance part of a device path: each system's registration of the
  camera names its own instance ("7&1f2e3d4c&0&0003" or "7&<tag>&0&0000");
- a device's pins: the Windows filter offers its one capture pin, the Linux
  virtual device an input and an output pin;
- the type of the extension unit's node (in `nodes` and `extensionUnit.guid`):
  Windows kernel streaming types every extension unit as
  KSNODETYPE_DEV_SPECIFIC, the Linux layer carries the unit's own GUID;
- the result of a disable before the first enable after an open (each
  connection disables its new event before it enables it): Windows kernel streaming
  answers the disabling of an event it never enabled with ERROR_NOT_FOUND,
  the Linux layer with success; the DLL does not look at it.

Everything else (every request's kind, device, selector, node, bytes, byte
count and result, the identity's ids, model and the unit's node and control
length, the format, host and library) must be equal.
Usage: compare_recordings.py WINDOWS.json LINUX.json
"""
import json
import sys


def instance_free(path):
    parts = path.split("#")
    if len(parts) > 2:
        parts[2] = "*"
    return "#".join(parts)


def load(path):
    """A recording of either layout as one object: version 2 is a line of the
    session, a line per exchange and a closing line; version 1 one document."""
    with open(path, encoding="utf-8") as f:
        lines = [line for line in f.read().splitlines() if line.strip()]
    if len(lines) >= 2 and json.loads(lines[0]).get("version", 1) >= 2:
        top = json.loads(lines[0])
        top["exchanges"] = [json.loads(line) for line in lines[1:-1]]
        return top
    return json.loads("\n".join(lines))


def main():
    win = load(sys.argv[1])
    lin = load(sys.argv[2])
    problems = []

    def differ(where, a, b):
        if a != b:
            problems.append(f"{where}: Windows {a!r}, Linux {b!r}")

    for member in ("format", "version", "host", "library"):
        differ(member, win.get(member), lin.get(member))
    wd, ld = win.get("devices", []), lin.get("devices", [])
    differ("number of devices", len(wd), len(ld))
    for i, (w, l) in enumerate(zip(wd, ld)):
        differ(f"device {i} path", instance_free(w["displayName"]), instance_free(l["displayName"]))
        for member in ("usbVendor", "usbProduct", "model"):
            differ(f"device {i} {member}", w.get(member), l.get(member))
        wu, lu = w.get("extensionUnit"), l.get("extensionUnit")
        differ(f"device {i} has an extension unit", wu is not None, lu is not None)
        unit = wu["node"] if wu else -1
        wn, ln = w.get("nodes", []), l.get("nodes", [])
        differ(f"device {i} number of nodes", len(wn), len(ln))
        for k, (a, b) in enumerate(zip(wn, ln)):
            if k != unit:
                differ(f"device {i} node {k}", a, b)
        if wu and lu:
            for member in ("node", "unitId", "controlLength"):
                differ(f"device {i} extension unit {member}", wu.get(member), lu.get(member))
    we, le = win.get("exchanges", []), lin.get("exchanges", [])
    differ("number of exchanges", len(we), len(le))
    enabled = set()
    for n, (w, l) in enumerate(zip(we, le), start=1):
        for member in ("device", "op", "selector", "node", "bytes", "returned"):
            differ(f"exchange {n} {member}", w.get(member), l.get(member))
        device = w.get("device", 0)
        if w.get("op") == "open":
            enabled.discard(device)
        if w.get("op") == "enable":
            enabled.add(device)
        if not (w.get("op") == "disable" and device not in enabled):
            differ(f"exchange {n} result", w.get("result"), l.get("result"))
    if problems:
        print("\n".join(problems))
        return 1
    print(f"{len(we)} exchanges agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
