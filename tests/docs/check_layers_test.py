#!/usr/bin/env python3
"""scripts/check-layers on this tree, and on small trees written for the test."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-layers")


def run(root):
    done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout


def tree(folder, files):
    for name, text in files.items():
        path = os.path.join(folder, "src", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return folder


LOW = {"low/README.md": "# low\nMay use: nothing.\n", "low/a.h": "#pragma once\n"}


class CheckLayers(unittest.TestCase):
    def test_this_tree_keeps_its_order(self):
        status, out = run(ROOT)
        self.assertEqual(status, 0, out)

    def test_faults_are_reported_with_where_they_are(self):
        cases = [
            ("an include running back up, by its line; one of its own folder or outside src/ "
             "is no fault", {
                 **LOW,
                 "low/b.cpp": '#include "low/a.h"\n#include "high/c.h"\n',
                 "high/README.md": "# high\nMay use: `src/low/`.\n",
                 "high/c.h": '#include "low/a.h"\n#include "session_map.h"\n',
             }, ["src/low/b.cpp:2: src/low may not use src/high", "1 faults"]),
            ("a circle, a folder without its line, a folder named that is not there", {
                "one/README.md": "May use: `src/two/`.\n",
                "two/README.md": "May use: `src/one/`, `src/gone/`.\n",
                "three/x.h": "\n",
            }, ["circle: one -> two -> one", "src/three/README.md: no line",
                "names no folder of src/: `src/gone/`"]),
        ]
        for what, files, expected in cases:
            with tempfile.TemporaryDirectory() as folder:
                status, out = run(tree(folder, files))
            self.assertEqual(status, 1, what + "\n" + out)
            for line in expected:
                self.assertIn(line, out, what)

if __name__ == "__main__":
    unittest.main()
