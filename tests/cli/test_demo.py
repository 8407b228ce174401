"""Tests of the vemo tool: demo.

Run by CTest, one test per class:  VEMO=path/to/vemo python3 test_demo.py CLASS
"""

import os
import re
import subprocess
import unittest

from vemo_case import VEMO, VemoCase


class Demo(VemoCase):
    def test_demo_checks_out_and_cleans_up(self):
        env = dict(os.environ, TMPDIR=self.dir)
        proc = subprocess.run([VEMO, "demo"], capture_output=True, env=env, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        lines = proc.stdout.decode().splitlines()
        steps = [line for line in lines if re.match(r"^(ok|FAIL) ", line)]
        self.assertGreaterEqual(len(steps), 15)
        self.assertTrue(all(line.startswith("ok ") for line in steps), lines)
        self.assertRegex(lines[-1], r"all \d+ steps checked out")
        self.assertEqual(os.listdir(self.dir), [], "the demo left its folder behind")
        # No private key reaches the screen.
        self.assertNotIn(b"PRIVATE KEY", proc.stdout)


if __name__ == "__main__":
    unittest.main()
