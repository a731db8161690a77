"""Two processes switching at once: the engine serialises changes through a
lock file in the store, so one theme ends up fully live and the state
records agree with it."""

import os
import unittest

from e2e_support import SandboxCase, read, start_exe


class ConcurrentSwitchTest(SandboxCase):
    def together(self, *commands):
        procs = [start_exe(c, self.sb.env()) for c in commands]
        results = []
        for p in procs:
            out, err = p.communicate(timeout=300)
            results.append((p.returncode, out.decode(), err.decode()))
        return results

    def current(self):
        link = os.path.join(self.store, "active")
        return os.path.basename(os.readlink(link)) if os.path.lexists(link) else "official"

    def test_two_uses_at_once(self):
        for round_ in range(3):
            # Two themes that are not live, so neither switch is refused.
            first, second = [t for t in self.seed if t != self.current()][:2]
            with self.subTest(round=round_, first=first, second=second):
                results = self.together(["use", first], ["use", second])
                self.assertEqual([r[0] for r in results], [0, 0], results)
                self.assertIn(self.current(), (first, second))
                self.assert_themed(self.current())
        # The first switch's backup is the stock web root, not a theme.
        self.assertEqual(read(os.path.join(self.store, "official", "index.html")),
                         self.stock_page())

    def test_use_and_disable_at_once(self):
        self.assertEqual(self.cli("use", "aurora").code, 0)
        results = self.together(["use", "paper"], ["disable"])
        self.assertEqual([r[0] for r in results], [0, 0], results)
        if self.current() == "official":
            self.assert_stock()
            self.assertIsNone(self.state("enabled"))
        else:
            self.assert_themed("paper")


if __name__ == "__main__":
    unittest.main()
