"""locksim --control: several programs drive one running lock and all of them see its trace."""
import os
import stat
import sys
import unittest

from live_harness import Locksim

LOCKSIM = sys.argv.pop(1)


class ControlSocket(unittest.TestCase):
    def test_two_clients_see_one_unlock_a_bad_line_and_a_vanished_client_change_nothing(self):
        with Locksim(LOCKSIM) as lock:
            a, b = lock.client(), lock.client()
            # Both are connected once each sees a line the lock made after they came.
            a.send("battery 3600")
            self.assertEqual(a.reply(0), "ok")

            a.send("touch 7 1")
            unlock_a = a.line_after("motor unlock", 0)
            unlock_b = b.line_after("motor unlock", 0)
            self.assertEqual(unlock_a, unlock_b)
            self.assertEqual(unlock_a["kind"], "motor")
            self.assertEqual(set(unlock_a), {"t", "kind", "text"})
            self.assertEqual(a.reply(1), "ok")
            self.assertEqual(b.replies, [], "a reply goes only to the client that asked")

            a.send("touch abc")
            self.assertEqual(a.reply(2), "error: touch takes a finger identity, not 'abc' (usage: touch F [S])")
            a.send('expect "motor unlock" within 1')  # looks back to the touch, the bad line opened no window
            self.assertEqual(a.reply(3), "ok")
            a.send("expect beep within 0.2")
            self.assertTrue(a.reply(4).startswith("failed: expected /beep/ within 0.2 s"), a.replies[4])

            # A third client puts a finger on and goes while its next command runs; the lock runs on
            # for the others, and their commands follow.
            c = lock.client()
            c.send("press 9")
            c.send("wait 2")
            a.line_after("motor unlock", unlock_a["t"] + 0.5)
            c.close()
            a.send("lift")
            self.assertEqual(a.reply(5), "ok")
            a.send("wait 3")
            self.assertEqual(a.reply(6), "ok")
            a.send("touch 8 0.5")
            self.assertEqual(a.reply(7), "ok")
            second = b.line_after("motor unlock", unlock_a["t"] + 3)
            self.assertEqual(a.line_after("motor unlock", unlock_a["t"] + 3), second)
            lock.check_running()

    def test_socket_is_for_its_user_only(self):
        with Locksim(LOCKSIM) as lock:
            st = os.stat(lock.control_path)
            self.assertTrue(stat.S_ISSOCK(st.st_mode))
            self.assertEqual(st.st_mode & 0o077, 0, oct(st.st_mode))
            self.assertEqual(st.st_uid, os.geteuid())

    def test_a_check_looks_back_to_its_input_however_many_lines_came_since(self):
        with Locksim(LOCKSIM) as lock:
            a = lock.client()
            a.send("speed 20")
            a.send("touch 7 6")  # opens at once, then arms enrolment, which logs every few milliseconds
            self.assertEqual(a.reply(1), "ok")
            self.assertGreater(len(a.trace), 100)
            a.send('expect "motor unlock" within 0')
            self.assertEqual(a.reply(2), "ok")

    def test_overlong_line_is_refused_and_the_next_one_runs(self):
        with Locksim(LOCKSIM) as lock:
            a = lock.client()
            a.send("uart " + "00" * 5000)
            self.assertEqual(a.reply(0), "error: a command line is at most 4096 characters")
            a.send("usb on")
            self.assertEqual(a.reply(1), "ok")


if __name__ == "__main__":
    unittest.main()
