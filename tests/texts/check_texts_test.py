#!/usr/bin/env python3
"""The texts check finds the Mac's words in what a person reads, and only there."""

import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # leaves the source tree as it was
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_texts  # noqa: E402


class TextsCheck(unittest.TestCase):
    def check(self, files, allow=""):
        """Runs the check over a tree of `files` (path: text); returns its report lines."""
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as f:
                    f.write(text)
            allow_path = os.path.join(root, "allowed.txt")
            with open(allow_path, "w", encoding="utf-8") as f:
                f.write(allow)
            entries = check_texts.read_allow_list(allow_path)
            findings = check_texts.findings_in(root, ["Brevanto"], entries)
            stale = [e["excerpt"] for e in entries if e["used"] == 0]
            return findings, stale

    def test_words_in_texts_are_found_where_they_stand(self):
        cases = [
            ("Brevanto/qml/A.qml", 'Text {\n    text: "This Mac"\n}\n', 'A.qml:2: "Mac"'),
            ("Brevanto/qml/A.qml", "Text { text: 'Show in Finder' }\n", '"Finder"'),
            ("Brevanto/qml/A.qml", "s.replace(/\"/g, '')\nText { text: \"a Mac\" }\n",
             'A.qml:2: "Mac"'),
            ("Brevanto/a.cpp", 'auto s = "in the menu "\n    "bar";\n', 'a.cpp:1: "menu bar"'),
            ("Brevanto/a.cpp", 'auto s = "Press \\u2318K";\n', '"\u2318"'),
            ("Brevanto/a.cpp", "int n = 1'000'000; auto s = \"Finder\";\n", '"Finder"'),
            ("Brevanto/a.cpp", 'auto s = R"x(in the "Keychain")x";\n', '"Keychain"'),
            ("Brevanto/a.cpp", 'auto s = u8"between Macs";\n', '"Macs"'),
            ("Brevanto/a.cpp", 'auto s = "macOS did not";\n', '"macOS"'),
            ("Brevanto/a.cpp", 'auto s = "Apple Intelligence";\n', '"Apple Intelligence"'),
            ("Brevanto/a.cpp", 'auto s = "Option-click it";\n', '"Option-click"'),
            ("Brevanto/x.desktop.in", "[Desktop Entry]\nComment=A drive in Finder\n", '"Finder"'),
            # The Mac's things, in live texts and in the shots' samples.
            ("Brevanto/a.cpp", 'auto s = "Xcode caches";\n', '"Xcode"'),
            ("Brevanto/a.cpp", 'auto s = "What your apps keep in your Library";\n', '"your Library"'),
            ("Brevanto/a.cpp", 'auto s = "A stand-in stays in Applications";\n', '"stays in Applications"'),
            ("Brevanto/a.cpp", 'auto s = "/Applications/Tool.app";\n', '"/Applications"'),
            ("Brevanto/qml/A.qml", 'Text { text: "The on-device model and Vision" }\n', '"Vision"'),
            ("Brevanto/a.cpp", 'auto s = "on a computer that has one";\n', '"computer that has one"'),
            ("Brevanto/a.cpp", 'auto s = "needs Full Disk Access";\n', '"Full Disk Access"'),
            ("Brevanto/a.cpp", 'auto s = "Old iPad backups";\n', '"iPad"'),
            ("Brevanto/a.cpp", 'auto s = "Your Photos library";\n', '"Photos library"'),
            ("Brevanto/a.cpp", 'auto s = "only call System Data";\n', '"System Data"'),
            ("Brevanto/a.cpp", 'auto s = "ditto failed";\n', '"ditto"'),
        ]
        for path, text, expected in cases:
            with self.subTest(text=text):
                findings, _ = self.check({path: text})
                self.assertEqual(len(findings), 1, findings)
                self.assertIn(expected, findings[0])

    def test_comments_includes_identifiers_and_other_words_are_not_texts(self):
        findings, _ = self.check({
            "Brevanto/a.cpp": '#include "Mac/Finder.h"\n'
                              "// the Mac's Keychain\n/* Finder */\n"
                              "char q = '\"'; int Mac = 0;\n"
                              'auto s = "Ann\\u2019s MacBook Air, Studio iMac, HMAC, machine";\n',
            "Brevanto/qml/A.qml": "// This Mac\n/* Finder */\nText { text: \"This computer\" }\n",
            "Brevanto/x.desktop.in": "[Desktop Entry]\nExec=Mac %u\n",
        })
        self.assertEqual(findings, [])

    def test_the_allow_list_lets_through_only_what_it_names_and_must_be_used(self):
        source = {"Brevanto/a.cpp": 'auto k = "mac"; auto t = "this mac";\n'}
        findings, stale = self.check(source, 'Brevanto/a.cpp\t"mac"\tdevice kind\n'
                                             'Brevanto/b.cpp\tFinder\tgone\n')
        self.assertEqual(len(findings), 1)
        self.assertIn('"this mac"', findings[0])
        self.assertEqual(stale, ["Finder"])

    def test_the_program_fails_on_a_finding_and_on_an_unused_entry(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "Brevanto"))
            with open(os.path.join(root, "Brevanto", "A.qml"), "w", encoding="utf-8") as f:
                f.write('Text { text: "Keep on This Mac" }\n')
            allow = os.path.join(root, "allowed.txt")
            with open(allow, "w", encoding="utf-8") as f:
                f.write("")
            with open(os.devnull, "w") as quiet:
                out, sys.stdout = sys.stdout, quiet
                try:
                    self.assertEqual(check_texts.main(["check", root, allow]), 1)
                    os.remove(os.path.join(root, "Brevanto", "A.qml"))
                    self.assertEqual(check_texts.main(["check", root, allow]), 0)
                    with open(allow, "w", encoding="utf-8") as f:
                        f.write("Brevanto/A.qml\tMac\tgone\n")
                    self.assertEqual(check_texts.main(["check", root, allow]), 1)
                finally:
                    sys.stdout = out


if __name__ == "__main__":
    unittest.main()
