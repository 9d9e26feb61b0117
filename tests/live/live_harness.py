"""A locksim process with its live channels, for the tests of the control socket and the panel.

Every wait is bounded and ends on what the lock or the page shows, never on a fixed sleep.
"""
import json
import os
import re
import select
import socket
import subprocess
import tempfile
import time

SKIP = 77  # ctest's SKIP_RETURN_CODE for a test whose image is not built


class Locksim:
    def __init__(self, locksim, *args, control=True, panel=False):
        self.dir = tempfile.TemporaryDirectory(prefix="locksim-live-")
        self.control_path = os.path.join(self.dir.name, "control") if control else None
        cmd = [locksim, "--only", "motor,beep"]
        if control:
            cmd += ["--control", self.control_path]
        if panel:
            cmd += ["--panel", "0"]
        self.proc = subprocess.Popen(cmd + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        self.stderr = []
        self.port = self._wait_for_panel() if panel else None
        if control:
            deadline = time.monotonic() + 20
            while not os.path.exists(self.control_path):
                self.check_running()
                if time.monotonic() > deadline:
                    raise AssertionError("locksim made no control socket")
                time.sleep(0.01)

    def _wait_for_panel(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stderr], [], [], 0.5)
            if ready:
                line = self.proc.stderr.readline()
                if not line:
                    break
                self.stderr.append(line)
                m = re.search(r"panel at http://127\.0\.0\.1:(\d+)/", line)
                if m:
                    return int(m.group(1))
        raise AssertionError("locksim announced no panel: " + "".join(self.stderr))

    def check_running(self):
        if self.proc.poll() is not None:
            rest = self.proc.stderr.read() if self.proc.stderr else ""
            raise AssertionError(f"locksim ended with status {self.proc.returncode}: {''.join(self.stderr)}{rest}")

    def client(self):
        return ControlClient(self.control_path)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.dir.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class ControlClient:
    """One program on the control socket: command lines out, reply lines and JSON trace lines in."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buf = b""
        self.trace = []    # JSON objects, in order
        self.replies = []  # reply lines, in order

    def send(self, line):
        self.sock.sendall(line.encode() + b"\n")

    def _pump(self, timeout):
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return
        data = self.sock.recv(65536)
        if not data:
            raise AssertionError("locksim closed the control socket")
        self.buf += data
        *lines, self.buf = self.buf.split(b"\n")
        for raw in lines:
            text = raw.decode()
            if text.startswith("{"):
                self.trace.append(json.loads(text))
            else:
                self.replies.append(text)

    def wait(self, what, predicate, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = predicate(self)
            if found:
                return found
            self._pump(min(0.2, max(0.0, deadline - time.monotonic())))
        raise AssertionError(f"no {what} within {timeout} s; replies {self.replies}, last trace {self.trace[-5:]}")

    def reply(self, index, timeout=15):
        """The reply to the INDEX-th command this client sent (from 0)."""
        return self.wait(f"reply {index}", lambda c: len(c.replies) > index and c.replies[index], timeout)

    def line_after(self, text, t_from, timeout=15):
        """The first trace object with this text at or after virtual time T_FROM."""
        def find(c):
            return next((o for o in c.trace if o["text"] == text and o["t"] >= t_from), None)
        return self.wait(f"'{text}' after T={t_from}", find, timeout)

    def close(self):
        self.sock.close()
