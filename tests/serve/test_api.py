#!/usr/bin/env python3
"""API rows of tessera serve against the emulated camera: each request's answer
is the object `tessera --json` prints for the same subcommand, errors
included; the token, Host and Origin checks; the push's limits, a large push
with the server's memory flat, a cancelled push, and two clients taking turns.

    test_api.py TESSERA [WINE_RUN]   (with WINE_RUN: tessera.exe under Wine)
"""
import atexit
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_client import Server, check, finish, wait_for  # noqa: E402

tessera = os.path.abspath(sys.argv[1])
wine_run = sys.argv[2] if len(sys.argv) > 2 else None
command = [wine_run, tessera] if wine_run else [tessera]
on_wine = wine_run is not None


def cli(args, cwd, stdin=b""):
    """The objects `tessera --json --emulate ARGS` prints, one run of its own."""
    p = subprocess.run(command + ["--json", "--emulate"] + args, cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, timeout=300)
    return [json.loads(line) for line in p.stdout.decode().splitlines() if line.strip()]


def without(objects, *keys):
    """The objects less the keys that name this run's own files and devices (Wine's camera instance)."""
    out = []
    for o in objects:
        o = {k: v for k, v in o.items() if k not in keys}
        if isinstance(o.get("cameras"), list):
            o["cameras"] = [{k: v for k, v in c.items() if k not in ("instance", "path")} for c in o["cameras"]]
        out.append(o)
    return out


work = tempfile.mkdtemp(prefix="tessera-serve-test-")
atexit.register(shutil.rmtree, work, True)
tmp = os.path.join(work, "tmp")
os.mkdir(tmp)
env = dict(os.environ, TMPDIR=tmp)
server = Server(command, ["--emulate"], work, env)
try:
    # --- every subcommand answers as tessera --json does (a fresh emulated camera each side) ---
    rows = [
        # (request, fields, the command line's words, its standard input)
        ("model", {}, ["model"], b""),
        ("list", {}, ["list"], b""),
        ("status", {}, ["status"], b""),
        ("debug-logs", {}, ["debug-logs"], b""),
        ("soft-update", {}, ["soft-update"], b""),
        ("toggle-ssl", {}, ["toggle-ssl"], b""),
        ("time", {"text": "2026-12-22 10:00:00"}, ["time", "2026-12-22 10:00:00"], b""),
        ("time", {"text": "2026-12-22T10:00:00"}, ["time", "2026-12-22T10:00:00"], b""),
        ("time", {"text": "yesterday"}, ["time", "yesterday"], b""),
        ("time", {"text": "-1"}, ["time", "--", "-1"], b""),
        ("time", {"text": "not a time at all", "raw": True}, ["time", "--raw", "not a time at all"], b""),
        ("time", {"text": ""}, ["time", ""], b""),
        ("pull", {"kind": "nonsense"}, ["pull", "x.bin", "--kind", "nonsense"], b""),
        ("pull", {"kind": "arb"}, ["pull", "x.bin", "--kind", "arb"], b""),
        ("pull", {"kind": "arb", "name": ""}, ["pull", "x.bin", "--kind", "arb", "--name", ""], b""),
        ("pull", {"kind": "debug", "name": "a"}, ["pull", "x.bin", "--kind", "debug", "--name", "a"], b""),
        ("pull", {"kind": "arb", "name": "no-such-file"}, ["pull", "x.bin", "--kind", "arb", "--name", "no-such-file"], b""),
        ("passcode/verify", {"code": "wrong-code"}, ["passcode", "verify"], b"wrong-code\n"),
        ("passcode/verify", {"code": "x" * 16}, ["passcode", "verify"], b"x" * 16 + b"\n"),
        ("passcode/verify", {"code": ""}, ["passcode", "verify"], b"\n"),
        ("passcode/verify", {}, ["passcode", "verify"], b""),
        ("passcode/set", {"code": "a\tb"}, ["passcode", "set"], b"a\tb\n"),
        ("sim-status", {}, ["sim-status"], b""),
    ]
    for name, fields, words, stdin in rows:
        status, got, _ = server.api(name, fields)
        want = cli(words, work, stdin)
        check("answer %s %s" % (name, json.dumps(fields)), without(got, "path") == without(want, "path") and got,
              "got %s want %s" % (got, want))
        if got and "error" not in got[0] and got[0].get("result", 0) < 0:
            check("failed answer %s is 200" % name, status == 200, str(status))
        if got and got[0].get("error") in ("usage", "refused"):
            check("refusal %s is 400" % name, status == 400, str(status))

    # --- the simulated status steps through the file, as sim-status does ---
    with open(os.path.join(work, "backendsimfile.txt"), "w") as f:
        f.write("0 1 10 0\n0 1 60 0\n0 2 100 1\n")
    seen = [server.api("sim-status")[1][0] for _ in range(4)]
    want = cli(["sim-status", "--count", "4"], work)
    check("sim-status steps through the file", seen == want, "got %s want %s" % (seen, want))
    os.remove(os.path.join(work, "backendsimfile.txt"))

    # --- fields the command line would not take ---
    for name, fields in [("model", {"x": 1}), ("pull", {"kind": ["file"]}), ("time", {"raw": "yes"}),
                         ("passcode/verify", {"code": 5}), ("sim-status", {"count": 0})]:
        status, got, _ = server.api(name, fields)
        check("field refused %s %s" % (name, json.dumps(fields)),
              status == 400 and got and got[0].get("error") == "usage", "%s %s" % (status, got))
    status, _, text = server.request("POST", "/api/model", body="[1,2]")
    check("fields that are no object", status == 400 and '"usage"' in text, "%s %s" % (status, text))
    for method, path, want_status in [("POST", "/api/demo", 404), ("POST", "/api/serve", 404),
                                      ("GET", "/api/model", 405), ("GET", "/etc/passwd", 404),
                                      ("GET", "/api/download/99", 404), ("GET", "/api/download/../../x", 404)]:
        status, _, _ = server.request(method, path)
        check("%s %s is %d" % (method, path, want_status), status == want_status, str(status))

    # --- the token, Host and Origin on every request ---
    origin = "http://" + server.host
    rows = [
        # (what, method, path, headers, token in the header, token in the query, answered)
        ("page with the token in its address", "GET", "/", {}, False, True, 200),
        ("page without the token", "GET", "/", {}, False, False, 403),
        ("page's script without the token", "GET", "/page.js", {}, False, False, 403),
        ("page's style with the token", "GET", "/page.css", {}, False, True, 200),
        ("request without the token", "POST", "/api/model", {}, False, False, 403),
        ("request with a wrong token", "POST", "/api/model", {"X-Tessera-Token": "0" * 64}, False, False, 403),
        ("request with a cut token", "POST", "/api/model", {"X-Tessera-Token": server.token[:-1]}, False, False, 403),
        ("request with the token", "POST", "/api/model", {}, True, False, 200),
        ("request of the same origin", "POST", "/api/model", {"Origin": origin}, True, False, 200),
        ("request named localhost", "POST", "/api/model",
         {"Host": "localhost:%d" % server.port, "Origin": "http://localhost:%d" % server.port}, True, False, 200),
        ("request of another origin", "POST", "/api/model", {"Origin": "http://evil.example"}, True, False, 403),
        ("request of another port", "POST", "/api/model", {"Origin": "http://127.0.0.1:1"}, True, False, 403),
        ("request of a null origin", "POST", "/api/model", {"Origin": "null"}, True, False, 403),
        ("request for another host (rebinding)", "POST", "/api/model", {"Host": "evil.example:%d" % server.port},
         True, False, 403),
        ("request for another host without the port", "POST", "/api/model", {"Host": "127.0.0.1"}, True, False, 403),
        ("request from another site", "POST", "/api/model", {"Sec-Fetch-Site": "cross-site"}, True, False, 403),
        ("push without the token", "POST", "/api/push", {"Content-Type": "application/octet-stream"}, False, False, 403),
    ]
    for what, method, path, headers, in_header, in_query, want_status in rows:
        q = "?token=" + server.token if in_query else ""
        status, _, text = server.request(method, path + q, body="{}" if method == "POST" else None,
                                         headers=headers, token=in_header)
        check("guard: " + what, status == want_status, "%s %s" % (status, text[:200]))
    # A request with no Host at all.
    s = socket.create_connection(("127.0.0.1", server.port), 30)
    s.sendall(b"POST /api/model HTTP/1.1\r\nX-Tessera-Token: " + server.token.encode() + b"\r\nContent-Length: 0\r\n\r\n")
    reply = s.recv(4096).decode(errors="replace")
    s.close()
    check("guard: request without Host", reply.startswith("HTTP/1.1 403"), reply[:100])
    status, _, page = server.request("GET", "/?token=" + server.token, token=False)
    check("page uses nothing from outside", "http" not in page.replace("http-equiv", "") and "<script src=\"page.js" in page,
          page[:300])

    # --- push, pull it back, download it ---
    image = os.urandom(5000)
    status, got, _ = server.api("push", image, stream=True)
    progress = [o for o in got if o.get("event") == "progress"]
    answer = got[-1]
    check("push streams its progress to 100 %", progress and progress[-1]["percent"] == 100 and
          progress[-1]["bytes"] == 5000 and all(k in progress[-1] for k in ("bytes_per_second", "seconds_left")),
          str(progress[-3:]))
    check("push answers as the command line", answer.get("result") == 0 and answer.get("bytes") == 5000 and
          list(answer) == ["command", "result", "hex", "meaning", "path", "bytes"], str(answer))
    check("the upload is gone after the push", wait_for(lambda: not any(
        f.startswith("push") for d in os.listdir(tmp) for f in os.listdir(os.path.join(tmp, d)))), str(os.listdir(tmp)))
    status, got, _ = server.api("pull", {"kind": "arb", "name": "image.bin"}, stream=True)
    download = [o for o in got if o.get("event") == "download"]
    check("pull names its download", status == 200 and download and got[-1].get("bytes") == 5000, str(got))
    if download:
        status, headers, _ = server.request("GET", download[0]["url"])
        c = server.connect()
        c.request("GET", download[0]["url"], headers={"Host": server.host, "X-Tessera-Token": server.token})
        r = c.getresponse()
        body = r.read()
        c.close()
        check("the download is the pushed file", r.status == 200 and body == image and
              'filename="image.bin"' in r.getheader("Content-Disposition", ""), "%s %d" % (r.status, len(body)))
    status, got, headers = server.api("pull", {"kind": "arb", "name": "image.bin"})
    check("pull without a stream names its download in a header",
          status == 200 and headers.get("x-tessera-download", "").startswith("/api/download/") and got[0]["result"] == 0,
          str(headers))
    status, got, _ = server.api("push", b"")
    check("an empty push is refused before the camera is asked",
          got and got[0].get("error") == "refused" and "is empty" in got[0].get("message", ""), str(got))

    # --- pass codes: set, verify, never in the log ---
    secret = "Secr3t-code-42"
    status, got, _ = server.api("passcode/set", {"code": secret, "again": secret})
    check("passcode set", got and got[0].get("result") == 0, str(got))
    status, got, _ = server.api("passcode/set", {"code": secret, "again": secret + "x"})
    check("passcode set with two entries that differ", got and got[0].get("error") == "refused", str(got))
    status, got, _ = server.api("passcode/verify", {"code": secret})
    check("passcode verify", got and got[0].get("result") == 0, str(got))
    status, got, _ = server.api("passcode/verify", {"code": "Secr3t-code-43"})
    check("passcode verify of a wrong code", got and got[0].get("meaning") == "wrong pass code", str(got))

    # --- the push's limits ---
    def raw(head):
        s = socket.create_connection(("127.0.0.1", server.port), 60)
        s.sendall(head)
        reply = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
        s.close()
        return reply.decode(errors="replace")
    base = "POST /api/push HTTP/1.1\r\nHost: %s\r\nX-Tessera-Token: %s\r\n" % (server.host, server.token)
    for what, extra, want in [("4 GiB", "Content-Length: 4294967296\r\n", "413"),
                              ("4 GiB and more", "Content-Length: 99999999999999\r\n", "413"),
                              ("no length", "Transfer-Encoding: chunked\r\n", "411")]:
        reply = raw((base + extra + "\r\n").encode())
        check("push of %s refused" % what, reply.startswith("HTTP/1.1 " + want) and '"refused"' in reply, reply[:200])

    # --- a cancelled push: the upload stops half-way, the server goes on ---
    s = socket.create_connection(("127.0.0.1", server.port), 60)
    s.sendall((base + "Content-Length: %d\r\n\r\n" % (64 << 20)).encode())
    for _ in range(64):
        s.sendall(b"\0" * 65536)
    s.close()
    check("a cancelled push leaves no upload behind", wait_for(lambda: all(
        not os.listdir(os.path.join(tmp, d)) or all(not f.startswith("push") for f in os.listdir(os.path.join(tmp, d)))
        for d in os.listdir(tmp))), str([os.listdir(os.path.join(tmp, d)) for d in os.listdir(tmp)]))
    check("a cancelled push is in the log as dropped", wait_for(lambda: "/api/push dropped" in server.text_log()))
    status, got, _ = server.api("model")
    check("the server answers after a cancelled push", got and got[0].get("result", -1) > 0, str(got))

    # --- connections that never send a request hold no more than their share ---
    idle = [socket.create_connection(("127.0.0.1", server.port), 30) for _ in range(100)]
    for c in idle:
        c.close()
    def answers():
        # Until the server has seen them go, a new connection may still be turned away.
        try:
            return server.api("model")[1][0].get("result", -1) > 0
        except (ConnectionError, OSError):
            return False
    check("the server answers after 100 idle connections went", wait_for(answers, 30, 0.2))

    # --- two clients at once: the second waits its turn and says so ---
    big = os.path.join(work, "big.bin")
    with open(big, "wb") as f:
        f.write(os.urandom(1 << 20) * (64 if not on_wine else 2))
    events = {}

    def pusher():
        with open(big, "rb") as f:
            events["push"] = server.api("push", f, stream=True)[1]
    logged = len(server.text_log())
    t = threading.Thread(target=pusher)
    t.start()
    # This push's progress lines in the log: the camera is busy with it.
    wait_for(lambda: "push: " in server.text_log()[logged:], 60, 0.01)
    status, got, _ = server.api("model", stream=True)
    t.join()
    check("a request while the camera is busy says it waits", got and got[0].get("event") == "waiting" and
          "waiting for the camera" in got[0].get("message", ""), str(got[:2]))
    check("and then gets its answer", got and got[-1].get("command") == "model" and got[-1].get("result", -1) > 0,
          str(got[-1:]))
    check("the push before it ends well", events.get("push") and events["push"][-1].get("result") == 0,
          str(events.get("push", [])[-1:]))

    # --- a large push keeps the server's memory flat (Linux: its peak resident size) ---
    if not on_wine:
        def peak_kib():
            with open("/proc/%d/status" % server.proc.pid) as f:
                return int([l for l in f if l.startswith("VmHWM:")][0].split()[1])
        with open(big, "wb") as f:
            chunk = os.urandom(1 << 20)
            for _ in range(100):
                f.write(chunk)
        before = peak_kib()
        with open(big, "rb") as f:
            status, got, _ = server.api("push", f, stream=True)
        grown = peak_kib() - before
        check("a 100 MiB push: answered", got and got[-1].get("result") == 0 and got[-1].get("bytes") == 100 << 20,
              str(got[-1:]))
        check("a 100 MiB push: the peak resident size grew by %d KiB (under 16 MiB)" % grown, grown < 16 << 10)
    os.remove(big)

    # --- nothing secret in the log ---
    log = server.text_log()
    check("the log holds neither the pass code nor the token", secret not in log and server.token not in log)
finally:
    server.stop()

check("the server's folder is removed when it stops", on_wine or os.listdir(tmp) == [], str(os.listdir(tmp)))

# --- a recorded session keeps the pass codes masked, as any recorded run ---
if not on_wine:
    recording = os.path.join(work, "session.jsonl")
    recorded = Server(command, ["--emulate", "--record", recording], work, env)
    try:
        recorded.api("passcode/set", {"code": secret})
        recorded.api("passcode/verify", {"code": secret})
    finally:
        recorded.stop()
    with open(recording) as f:
        kept = f.read().lower()
    check("the recording holds the exchanges but not the pass code", '"op":"set"' in kept and
          secret.lower() not in kept and secret.encode().hex() not in kept)

# --- a camera lock that cannot be opened: each real-camera request is refused, not run without it ---
if not on_wine:
    unlockable = os.path.join(work, "no-such-folder", "camera.lock")
    real = Server(command, [], work, dict(env, TESSERA_CAMERA_LOCK=unlockable))
    try:
        status, got, _ = real.api("status")
        check("a request without the camera lock is refused", got and got[-1].get("error") == "lock" and
              unlockable in got[-1].get("message", ""), str(got))
    finally:
        real.stop()

# --- the listen address, and --open ---
for listen in ["nonsense", "127.0.0.1:65536", "localhost:80"]:
    p = subprocess.run(command + ["--json", "serve", "--listen", listen], cwd=work, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, timeout=120)
    out = p.stdout.decode()
    check("--listen %s refused" % listen, p.returncode == 2 and '"error":"refused"' in out, "%d %s" % (p.returncode, out))
if not on_wine:
    # A stand-in for the desktop's opener, first on PATH: it notes the address it is given.
    bin_dir = os.path.join(work, "bin")
    os.mkdir(bin_dir)
    noted = os.path.join(work, "opened.txt")
    with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\necho \"$@\" > %s\n" % noted)
    os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
    opened = Server(command, ["--emulate"], work, dict(env, PATH=bin_dir + os.pathsep + os.environ["PATH"]),
                    serve_args=["--open", "--listen", "127.0.0.1:0"])
    try:
        check("--open hands the address with its token to the desktop's opener",
              wait_for(lambda: os.path.exists(noted) and open(noted).read().strip() == opened.url),
              open(noted).read() if os.path.exists(noted) else "nothing opened")
    finally:
        opened.stop()

finish()
