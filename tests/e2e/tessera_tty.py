#!/usr/bin/env python3
"""tessera's pass-code prompt on a terminal: `passcode set` asks twice, and
Ctrl-C at the prompt leaves the terminal's echo on."""
import os
import pty
import signal
import subprocess
import sys
import termios
import time

tessera = sys.argv[1]
failed = 0
# A prompt that never comes fails the test instead of hanging it.
signal.signal(signal.SIGALRM, lambda *_: sys.exit("FAIL no prompt within 30 s"))
signal.alarm(30)


def run(args, inputs, interrupt=False):
    master, slave = pty.openpty()
    p = subprocess.Popen([tessera, "--emulate"] + args, stdin=slave, stdout=subprocess.PIPE,
                         stderr=slave, start_new_session=True)
    seen = b""
    for text in inputs:
        while b"pass code" not in seen.split(b"\n")[-1]:
            seen += os.read(master, 1024)
        seen = b""
        os.write(master, text)
    if interrupt:
        while b"pass code" not in seen:
            seen += os.read(master, 1024)
        time.sleep(0.1)
        p.send_signal(signal.SIGINT)
    out = p.stdout.read()
    rc = p.wait()
    echo = termios.tcgetattr(slave)[3] & termios.ECHO
    os.close(master)
    os.close(slave)
    return rc, out, echo


def check(name, cond, detail=""):
    global failed
    if not cond:
        failed += 1
        print("FAIL %s %s" % (name, detail))


rc, out, echo = run(["passcode", "set"], [b"abc123\n", b"abc124\n"])
check("two different entries are refused", rc == 2, (rc, out))
rc, out, echo = run(["passcode", "set"], [b"abc123\n", b"abc123\n"])
check("two equal entries set it", rc == 0 and b"passcode set: 0" in out, (rc, out))
rc, out, echo = run(["passcode", "verify"], [], interrupt=True)
check("Ctrl-C at the prompt ends the run", rc == -signal.SIGINT, rc)
check("Ctrl-C at the prompt restores the echo", echo != 0)

# Interrupted on a terminal: the report starts on a line of its own, not
# glued to the progress bar or the terminal's "^C".
master, slave = pty.openpty()
p = subprocess.Popen([tessera, "--emulate", "status", "--watch", "1"], stdin=subprocess.DEVNULL,
                     stdout=subprocess.PIPE, stderr=slave, start_new_session=True)
p.stdout.readline()  # the first reading: the run has started
p.send_signal(signal.SIGINT)
p.stdout.read()
rc = p.wait()
os.close(slave)
seen = b""
try:
    while True:
        chunk = os.read(master, 1024)
        if not chunk:
            break
        seen += chunk
except OSError:
    pass
os.close(master)
check("Ctrl-C in a watch ends it", rc == -signal.SIGINT, rc)
check("the interruption is said on a line of its own", seen.startswith(b"\r\ntessera status: interrupted by SIGINT"),
      seen)
sys.exit(1 if failed else 0)
