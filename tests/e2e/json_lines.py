#!/usr/bin/env python3
"""Checks that standard input is one or more lines, each one JSON object with
no key twice. With KEY=VALUE arguments, the last object must hold them
(VALUE compared as JSON when it parses, else as text)."""
import json
import sys


def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    dup = {k for k in keys if keys.count(k) > 1}
    if dup:
        raise ValueError("key given twice: %s" % ", ".join(sorted(dup)))
    return dict(pairs)


text = sys.stdin.buffer.read()
try:
    lines = text.decode("utf-8").splitlines()
except UnicodeDecodeError as e:
    sys.exit("not UTF-8: %s" % e)
if not lines:
    sys.exit("no output")
objects = []
for line in lines:
    try:
        obj = json.loads(line, object_pairs_hook=no_duplicates)
    except ValueError as e:
        sys.exit("not a JSON object: %r: %s" % (line, e))
    if not isinstance(obj, dict):
        sys.exit("not an object: %r" % line)
    objects.append(obj)
for arg in sys.argv[1:]:
    key, _, want = arg.partition("=")
    try:
        want = json.loads(want)
    except ValueError:
        pass
    got = objects[-1].get(key, "<missing>")
    if got != want:
        sys.exit("%s: %r, wanted %r in %s" % (key, got, want, lines[-1]))
