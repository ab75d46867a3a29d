"""Starts `tessera serve` and talks to it: shared by the API rows and the browser rows."""
import http.client
import json
import os
import re
import signal
import subprocess
import sys
import time


class Server:
    """tessera serve in `cwd`, started with `command` (a list: the program, or wine-run and tessera.exe)."""

    def __init__(self, command, args, cwd, env=None, serve_args=()):
        self.log_path = os.path.join(cwd, "serve.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(command + args + ["serve"] + list(serve_args), cwd=cwd, stdout=subprocess.PIPE,
                                     stderr=self.log, env=env, start_new_session=True)
        line = self.proc.stdout.readline().decode()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})", line)
        if not m:
            self.stop()
            raise RuntimeError("tessera serve printed no address: %r; log: %s" % (line, self.text_log()))
        self.url, self.port, self.token = m.group(0), int(m.group(1)), m.group(2)
        self.host = "127.0.0.1:%d" % self.port

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.log.close()

    def text_log(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def connect(self, timeout=300):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, token=True, stream=False):
        """(status, headers, text) of one request; the token in its header unless told otherwise."""
        h = {"Host": self.host}
        if token:
            h["X-Tessera-Token"] = self.token
        if stream:
            h["Accept"] = "application/x-ndjson"
        if body is not None and not isinstance(body, (bytes, str)) and not hasattr(body, "read"):
            body = json.dumps(body)
        if hasattr(body, "fileno"):
            h["Content-Length"] = str(os.fstat(body.fileno()).st_size)
        h.update(headers or {})
        c = self.connect()
        c.request(method, path, body=body, headers=h)
        r = c.getresponse()
        text = r.read().decode(errors="replace")
        c.close()
        return r.status, dict((k.lower(), v) for k, v in r.getheaders()), text

    def api(self, name, fields=None, stream=False):
        """The answer's objects (one or more JSON lines) and the HTTP status."""
        status, headers, text = self.request("POST", "/api/" + name, fields if fields is not None else {},
                                             stream=stream)
        return status, [json.loads(line) for line in text.splitlines() if line.strip()], headers


def wait_for(predicate, seconds=30, step=0.05):
    end = time.time() + seconds
    while time.time() < end:
        try:
            if predicate():
                return True
        except OSError:
            pass  # a connection the server closed or reset while it settles: not yet
        time.sleep(step)
    return False


_counts = {"passed": 0, "failed": 0}


def check(name, ok, detail=""):
    """One row: "ok   NAME" or "FAIL NAME DETAIL", counted for finish()."""
    if ok:
        _counts["passed"] += 1
        print("ok   %s" % name)
    else:
        _counts["failed"] += 1
        print("FAIL %s %s" % (name, detail))


def finish():
    """The closing line, and the exit status of the rows."""
    print("%d passed, %d failed" % (_counts["passed"], _counts["failed"]))
    sys.exit(1 if _counts["failed"] else 0)
