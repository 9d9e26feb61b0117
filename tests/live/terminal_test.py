"""locksim on a terminal without a script: typed lines run, the trace scrolls, Ctrl-D ends it."""
import os
import pty
import select
import subprocess
import sys
import tempfile
import time
import unittest

LOCKSIM = sys.argv.pop(1)


class Terminal(unittest.TestCase):
    def test_typed_lines_run_and_end_of_input_ends_locksim(self):
        home = tempfile.TemporaryDirectory()
        pid, fd = pty.fork()
        if pid == 0:
            os.environ["HOME"] = home.name  # the history file goes there
            os.environ["TERM"] = "dumb"
            os.execv(LOCKSIM, [LOCKSIM, "--only", "motor,beep"])
        out = b""

        def read_until(text, timeout=15):
            nonlocal out
            deadline = time.monotonic() + timeout
            while text.encode() not in out:
                left = deadline - time.monotonic()
                self.assertGreater(left, 0, f"no '{text}' on the terminal: {out[-500:]!r}")
                if select.select([fd], [], [], min(left, 0.2))[0]:
                    out += os.read(fd, 4096)

        try:
            read_until("locksim> ")
            os.write(fd, b"touch 7 1\r")
            read_until("motor unlock")
            os.write(fd, b"touch x\r")
            read_until("error: touch takes a finger identity, not 'x'")
            os.write(fd, b"\x04")  # Ctrl-D at an empty line
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    break
                if select.select([fd], [], [], 0.2)[0]:
                    try:
                        out += os.read(fd, 4096)
                    except OSError:
                        pass
            self.assertTrue(done, "locksim went on after the end of input")
            self.assertEqual(os.waitstatus_to_exitcode(status), 0)
            with open(os.path.join(home.name, ".locksim_history")) as f:
                self.assertIn("touch 7 1", f.read())
        finally:
            try:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
            os.close(fd)
            home.cleanup()

    def test_piped_lines_all_run_before_locksim_ends(self):
        with tempfile.TemporaryDirectory() as home:
            run = subprocess.run([LOCKSIM, "--interactive", "--only", "motor"], input="touch 7 1\nwait 1\nusb sideways\n",
                                 capture_output=True, text=True, timeout=30, env=dict(os.environ, HOME=home))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertRegex(run.stdout, r"T=\S+ motor unlock\n")
        self.assertIn("error: usb takes on or off, not 'sideways' (usage: usb on|off)", run.stdout)


if __name__ == "__main__":
    unittest.main()
