"""A switch killed part-way through (as an out-of-memory kill, a power cut or
the dispatcher giving up on a slow action would end it) never leaves the
router without a whole UI: the live UI is untouched while the new one is
copied, status reports it as it is, and the next changing command undoes
what the killed one began."""

import os
import subprocess
import time
import unittest

from e2e_support import SandboxCase, start_exe, write_theme


class KilledSwitchTest(SandboxCase):
    seed = ("aurora",)

    def test_use_killed_during_its_copy(self):
        self.assertEqual(self.cli("use", "aurora").code, 0)
        # Enough files that the copy lasts long enough to be caught at it.
        files = {"static/d%02d/f%04d.js" % (i % 20, i): "x" * 2048 for i in range(4000)}
        write_theme(self.store, "heavy", {"name": "heavy"}, files)

        proc = start_exe(["use", "heavy"], self.sb.env(), output=subprocess.DEVNULL)
        incoming = os.path.join(self.webroot, "static.incoming")
        deadline = time.monotonic() + 120
        while not os.path.exists(os.path.join(incoming, "d00")):
            self.assertIsNone(proc.poll(), "use ended before its copy was seen")
            self.assertLess(time.monotonic(), deadline, "use never began its copy")
            time.sleep(0.001)
        proc.kill()
        proc.wait()
        self.assertTrue(os.path.isdir(incoming), "killed after its copy")

        # A reader changes nothing and reports what is live: the whole
        # previous theme, answering.
        r = self.cli("status", "--json")
        self.assertEqual(r.code, 0, r)
        status = r.json()
        self.assertEqual((status["current"], status["entry_ok"]), ("aurora", True))
        self.assertTrue(os.path.isdir(incoming))

        r = self.cli("ensure")
        self.assertEqual((r.code, r.out, r.err), (0, "", ""))
        self.assert_themed("aurora")
        # The switch can be made now, in full.
        self.assertEqual(self.cli("use", "heavy").code, 0)
        self.assert_themed("heavy")


if __name__ == "__main__":
    unittest.main()
