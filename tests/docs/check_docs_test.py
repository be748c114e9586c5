#!/usr/bin/env python3
"""scripts/check-docs on documents written for the test: what it lets pass and what it reports."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-docs")
with open(os.path.join(ROOT, ".ci", "run"), encoding="utf-8") as f:
    STAGES = [line.split()[1] for line in f if line.startswith("stage ")]


def check(text):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "doc.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        run = subprocess.run([sys.executable, CHECK, path], capture_output=True, text=True,
                             timeout=60)
    return run.returncode, run.stdout


def ci_table(stages):
    return "## CI\n\n| stage | what |\n|---|---|\n" + "".join(f"| `{s}` | x |\n" for s in stages)


class CheckDocs(unittest.TestCase):
    def test_names_that_exist_or_are_no_tree_paths_pass(self):
        text = "\n".join([
            "`scripts/test`, `scripts/fuzz 300 fuzz_message`, `src/chat/`, `.ci/run`,",
            "`server.h`, `CMakeLists.txt`, `ws://127.0.0.1:9011`, `orvane-demo://start`,",
            "`/opt/orvane-demo/bin`, `~/Library/Logs`, `$XDG_DATA_HOME/orvane-demo`,",
            "`build/bin/orvane_live_sim --http 9080`, `build-fuzz/artifacts/`,",
            "`tests/<area>/`, `*_test.cpp`, `fuzz/<name>.dict`, `HTTP/1.1 503`,",
            "`Contents/MacOS`, `MimeType=x-scheme-handler/orvane-demo;`, `kick.wav`,",
            "```", "`scripts/inside-a-fence-is-not-read`", "```",
            "[the reliability page](%s#ci)" % os.path.join(ROOT, "docs", "reliability.md"),
            ci_table(STAGES)])
        status, out = check(text)
        self.assertEqual(status, 0, out)
        self.assertIn("0 faults", out)

    def test_missing_paths_files_links_and_stages_are_each_reported(self):
        cases = [
            ("`scripts/no-such-script`", "no such path in the tree: `scripts/no-such-script`"),
            ("`scripts/fuzz-all 60`", "no such path in the tree: `scripts/fuzz-all`"),
            ("`src/chat/gone.h`", "no such path in the tree: `src/chat/gone.h`"),
            ("`gone_module.cpp`", "no file of this name in the tree: `gone_module.cpp`"),
            ("[gone](no-such-page.md#top)", "link to a missing file: no-such-page.md#top"),
            (ci_table(STAGES + ["deploy"]), ".ci/run has no stage `deploy`"),
            (ci_table(STAGES[:-1]), f"stage `{STAGES[-1]}` is named in no document's CI table"),
        ]
        for text, fault in cases:
            with self.subTest(text=text):
                status, out = check(text + "\n")
                self.assertEqual(status, 1, out)
                self.assertIn(fault, out)


if __name__ == "__main__":
    unittest.main()
