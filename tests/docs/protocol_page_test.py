#!/usr/bin/env python3
"""docs/protocol.md against the code: every message type and every error text the code sends is
named on the page, and the page names nothing the code does not send.

The code's texts are read from the sources of what answers a chat: each string literal handed to
send_error, error_message, an "error" field or a thrown exception that reaches the chat. A part
made at run time ({} in a format, a string added with +) becomes a wildcard; on the page it is
written <…>. A failure passed on in the system's own words (e.what(), failure_text) has no text
of ours to check.
"""
import os
import re
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PAGE = os.path.join(ROOT, "docs", "protocol.md")

# What answers a chat, and what the chat's answers are made from.
SOURCES = [
    "src/bridge/protocol.cpp", "src/chat/build_messages.cpp", "src/chat/message.cpp",
    "src/services/child_runner.cpp", "src/services/live_jobs.cpp", "src/services/scan.cpp",
    "src/services/fx_store.cpp", "src/services/arrangement.cpp",
    "src/services/arrangement_plan.cpp",
    "src/app/runner.cpp", "src/live/bridge.cpp", "src/live/replies.cpp", "src/builders/frame.cpp",
]
# Failures that never reach a chat as text: a fault of ours ends the connection, and a network
# failure is passed on in the system's words.
SILENT = ("logic_error", "system_error", "SocketError")
CALLS = re.compile(
    r'send_error\(\s*conn,|error_message\(|\{"error",|failure = |throw\s+(?:std::)?(\w+)\(')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
CPP_ESCAPES = {"\\\"": "\"", "\\\\": "\\", "\\u2026": "\u2026", "\\u2014": "\u2014"}


def unescape(text):
    for escaped, plain in CPP_ESCAPES.items():
        text = text.replace(escaped, plain)
    return text


def argument(text, start):
    """The first argument from `start`: up to the first comma, semicolon or bracket at depth 0."""
    depth, i = 0, start
    while i < len(text):
        c = text[i]
        if c == '"':
            i = LITERAL.match(text, i).end()
            continue
        if c in "({[":
            depth += 1
        elif c in ")}]":
            if depth == 0:
                break
            depth -= 1
        elif c in ",;" and depth == 0:
            break
        i += 1
    return text[start:i]


def skeleton(expr):
    """An answer's text with each part made at run time as "*"; None when none of it is ours."""
    expr = expr.strip()
    fmt = re.match(r"fmt::format\(\s*", expr)
    if fmt:
        literals = LITERAL.match(expr, fmt.end())
        if not literals:
            return None
        return re.sub(r"\{[^{}]*\}", "*", unescape(literals.group(1)))
    parts = []
    for piece in re.split(r"\s*\+\s*", expr):
        joined = "".join(unescape(m.group(1)) for m in LITERAL.finditer(piece))
        quoted_only = LITERAL.sub("", piece).strip() in ("", "std::string(", "std::string()")
        if piece.startswith("std::string(") and piece.endswith(")"):
            quoted_only = LITERAL.sub("", piece[len("std::string("):-1]).strip() == ""
        parts.append(joined if joined and quoted_only else "*")
    text = "".join(parts)
    return None if text.replace("*", "") == "" else re.sub(r"\*+", "*", text)


def code_texts():
    texts = set()
    for rel in SOURCES:
        with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
            source = re.sub(r"//[^\n]*", "", f.read())
        for call in CALLS.finditer(source):
            if call.group(1) in SILENT:
                continue
            text = skeleton(argument(source, call.end()))
            if text is not None:
                texts.add(text)
    return texts


def code_types():
    sent, received = set(), set()
    for rel in SOURCES:
        with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
            source = f.read()
        sent.update(re.findall(r'\{"type", "(\w+)"\}', source))
        sent.update(re.findall(r'typed\("(\w+)"', source))
        if rel == "src/bridge/protocol.cpp":
            table = source[source.index("DISPATCH[] = {"):]
            received.update(re.findall(r'^\s*\{"(\w+)",', table[:table.index("\n};")], re.M))
    return sent, received


def section(page, heading):
    start = page.index("\n## " + heading)
    end = page.find("\n## ", start + 1)
    return page[start:end if end > 0 else len(page)]


def first_cells(text):
    return [line.split("|")[1].strip() for line in text.splitlines()
            if line.startswith("| ") and not line.startswith("| text") and "---" not in line]


def page_types(page, heading):
    text = section(page, heading)
    table = re.search(r"\n\|.*?\n(?!\|)", text, re.S).group(0)  # the section's first table
    return {cell.strip("`") for cell in first_cells(table)
            if re.fullmatch(r"`\w+`", cell) and cell != "`type`"}


def page_texts(page):
    texts = set()
    for cell in first_cells(section(page, "The texts of")):
        for span in re.findall(r"`([^`]+)`", cell):
            if not re.fullmatch(r"<[^<>]*>", span):  # the system's own words
                texts.add(span)
    return texts


def pattern(text):
    # A text may reach the chat after a prefix of its own ("invalid upload: ...").
    return re.compile("^(?:.+: )?" + ".+".join(re.escape(p) for p in text.split("*")) + "$")


def faults(page):
    found = []
    code, on_page = code_texts(), page_texts(page)
    for text in sorted(code):
        if not any(pattern(text).match(t) for t in on_page):
            found.append(f"the code sends a text the page does not name: {text}")
    for text in sorted(on_page):
        if not any(pattern(c).match(text) for c in code):
            found.append(f"the page names a text the code does not send: {text}")
    sent, received = code_types()
    for name, code_side, heading in (("sends", sent, "From the application"),
                                     ("reads", received, "From the page")):
        listed = page_types(page, heading)
        found += [f"the code {name} type {t}, which the page does not name"
                  for t in sorted(code_side - listed)]
        found += [f"the page names type {t}, which the code never {name}"
                  for t in sorted(listed - code_side)]
    return found


class ProtocolPage(unittest.TestCase):
    def setUp(self):
        with open(PAGE, encoding="utf-8") as f:
            self.page = f.read()

    def test_the_page_and_the_code_name_the_same_types_and_texts(self):
        self.assertEqual(faults(self.page), [])

    def test_the_code_is_read_for_texts_and_types(self):
        # The reading itself: known texts of each kind of call site are found.
        code = code_texts()
        for text in ("bad token", "unknown type", "builder exited *", "Ableton not reachable on :9001",
                     "Live is busy: * jobs are waiting for it already; try again when one has ended",
                     "invalid upload: *"):
            self.assertIn(text, code)
        sent, received = code_types()
        self.assertEqual(received, {"hello", "scan", "upload_fx", "build_arrangement", "build"})
        self.assertTrue({"ready", "scanned", "uploaded", "progress", "done", "error"} <= sent)

    def test_a_missing_or_invented_text_or_type_is_reported(self):
        cases = [
            (lambda p: p.replace("| `bad token` | the token is absent or wrong |\n", ""),
             "the code sends a text the page does not name: bad token"),
            (lambda p: p.replace("| `unknown type` |", "| `unknown type`, `no such luck` |"),
             "the page names a text the code does not send: no such luck"),
            (lambda p: p.replace("| `ready` | none | in answer to `hello` |\n", ""),
             "the code sends type ready, which the page does not name"),
            (lambda p: p.replace("| `hello` | none | one `ready` |",
                                 "| `hello` | none | one `ready` |\n| `goodbye` | none | none |"),
             "the page names type goodbye, which the code never reads"),
        ]
        for change, fault in cases:
            with self.subTest(fault=fault):
                changed = change(self.page)
                self.assertNotEqual(changed, self.page)
                self.assertIn(fault, faults(changed))


if __name__ == "__main__":
    unittest.main()
