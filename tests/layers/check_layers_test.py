#!/usr/bin/env python3
"""The include-rule check: the planted faults of the fixture tree are each reported, and the
repository's own tree passes.

usage: check_layers_test.py REPOSITORY_ROOT
"""
import os
import subprocess
import sys
import unittest

ROOT = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(os.path.dirname(os.path.dirname(HERE)), "cmake", "check_layers.py")


def check(root):
    run = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
    return run.returncode, sorted(run.stdout.splitlines())


class CheckLayers(unittest.TestCase):
    def test_fixture_faults_are_reported(self):
        code, lines = check(os.path.join(HERE, "fixture"))
        self.assertEqual(code, 1)
        self.assertEqual(lines, sorted([
            'firmware/chip/timer.cpp:4: chip may not include "led.h" of bsp',
            'firmware/chip/tick.cpp:2: chip may not include "../bsp/led.h" of bsp',
            'firmware/bsp/led.cpp:4: "gone.h" is in no layer',
            "header clock.h is in more than one layer: bsp (firmware/bsp/clock.h), chip (firmware/chip/clock.h)",
        ]))

    def test_repository_tree_passes(self):
        self.assertIsNotNone(ROOT, "the repository root is the first argument")
        self.assertEqual(check(ROOT), (0, []))


if __name__ == "__main__":
    unittest.main()
