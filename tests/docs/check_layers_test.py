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

    def test_an_include_running_back_up_is_reported_with_its_line(self):
        with tempfile.TemporaryDirectory() as folder:
            status, out = run(tree(folder, {
                **LOW,
                "low/b.cpp": '#include "low/a.h"\n#include "high/c.h"\n',
                "high/README.md": "# high\nMay use: `src/low/`.\n",
                "high/c.h": '#include "low/a.h"\n#include "session_map.h"\n',
            }))
        self.assertEqual(status, 1, out)
        self.assertIn("src/low/b.cpp:2: src/low may not use src/high", out)
        self.assertIn("1 faults", out)

    def test_a_circle_and_a_folder_without_its_line_are_reported(self):
        with tempfile.TemporaryDirectory() as folder:
            status, out = run(tree(folder, {
                "one/README.md": "May use: `src/two/`.\n",
                "two/README.md": "May use: `src/one/`, `src/gone/`.\n",
                "three/x.h": "\n",
            }))
        self.assertEqual(status, 1, out)
        self.assertIn("circle: one -> two -> one", out)
        self.assertIn("src/three/README.md: no line", out)
        self.assertIn("names no folder of src/: `src/gone/`", out)


if __name__ == "__main__":
    unittest.main()
