#!/usr/bin/env python3
"""Fails when a text a person reads on Linux still speaks of the Mac.

Scans the string literals of the product's source trees (C++ and QML; comments and include
lines are not texts) and the visible fields of desktop entries for the Mac's words. A word
that is really an identifier (a JSON key, a value a peer sends, a shot name) is let through by
an entry of the allow-list: `path<TAB>excerpt<TAB>reason`, where the excerpt is the part of the
literal that holds the word, or the whole literal when it is written in double quotes. An entry that no longer lets anything through fails the check too,
so the list cannot outlive its reasons.

Usage: check_texts.py <source root> <allow-list> [tree ...]
"""

import bisect
import os
import re
import sys

DEFAULT_TREES = ["Brevanto", "DriveCore", "FileSystemExtension", "FinderExtension"]
CPP_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
QML_SUFFIXES = (".qml", ".js")
DESKTOP_SUFFIXES = (".desktop", ".desktop.in")
DESKTOP_VISIBLE_KEYS = ("Name", "GenericName", "Comment", "Keywords")

# The Mac's words of the texts table; what stands in for each is in the message.
MAC_WORDS = [
    (re.compile(r"\bmacs?\b", re.I), "computer"),
    (re.compile(r"\bmacos\b", re.I), "the system"),
    (re.compile(r"\bfinder\b", re.I), "the file manager"),
    (re.compile(r"\bkeychains?\b", re.I), "keyring"),
    (re.compile(r"\bapple\s+intelligence\b", re.I), "the on-device model"),
    (re.compile(r"\bmenu[\s-]bar\b", re.I), "the tray"),
    (re.compile(r"\bnotch\b", re.I), "the top of the screen"),
    (re.compile(r"[\u2318\u2325\u2303]"), "Ctrl or Alt"),
    (re.compile(r"\b(?:command|option)[-+](?:[a-z0-9]\b|space|click|tab|return|delete)", re.I),
     "Ctrl or Alt"),
    # The Mac's things, where a person on Linux would not find them.
    (re.compile(r"\bxcode\b|\bsimulators?\b", re.I), "developer tools (compilers, SDKs, containers)"),
    (re.compile(r"\b(?:your|the) Library\b"), "your app data (~/.config, ~/.local/share)"),
    (re.compile(r"\b(?:in|into|from|to|stays in) Applications\b|^/Applications\b"),
     "the apps folder (/opt) or your apps"),
    (re.compile(r"\bVision\b"), "text recognition"),
    (re.compile(r"computer that has one"), "nothing: no Linux screen has a notch"),
    (re.compile(r"\bfull disk access\b|\bprivacy settings\b", re.I), "nothing: Linux has no such gate"),
    (re.compile(r"\biP(?:hone|ad)s?\b|\bMessages\b|\bApple Mail\b|\bfinal cut\b|\bphotos library\b",
                re.I), "Linux's own apps and places (Thunderbird mail, video projects, Pictures)"),
    (re.compile(r"\bSystem Data\b|\bTime Machine\b|\bsleep image\b|\bApp Store\b"),
     "what Linux calls it (system and app data, snapshots, swap, your apps)"),
    (re.compile(r"\bditto\b|\bunzip\b"), "the archive"),
]

_ESCAPE = re.compile(r"\\(u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|x[0-9A-Fa-f]{1,2}|[0-7]{1,3}|.)", re.S)
_SIMPLE_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0"}


def _unescape(text):
    def one(match):
        code = match.group(1)
        if code[0] in "uU":
            return chr(int(code[1:], 16))
        if code[0] == "x":
            return chr(int(code[1:], 16))
        if code.isdigit() and len(code) > 1:
            return chr(int(code, 8))
        return _SIMPLE_ESCAPES.get(code, code)

    return _ESCAPE.sub(one, text)


class Literal:
    """One text as the program sees it: adjacent pieces joined, escapes decoded."""

    def __init__(self, line):
        self.line = line
        self.text = ""


class _Lines:
    """Line numbers of offsets in one source."""

    def __init__(self, source):
        self.starts = [i + 1 for i, c in enumerate(source) if c == "\n"]

    def of(self, offset):
        return bisect.bisect_right(self.starts, offset) + 1


_CPP_TOKEN = re.compile(r"//|/\*|\"|'|^[ \t]*#[ \t]*include\b", re.M)
_STRING_PREFIX = re.compile(r"(?:u8|u|U|L)?R?$")


def cpp_literals(source):
    """The string literals of C++ source, adjacent ones joined as the compiler joins them."""
    literals = []
    lines = _Lines(source)
    i, n = 0, len(source)
    joinable = False  # only blanks and comments since the last literal ended
    while True:
        token = _CPP_TOKEN.search(source, i)
        if token is None:
            break
        gap = source[i:token.start()]
        prefix = _STRING_PREFIX.search(gap).group(0) if token.group(0) == '"' else ""
        if gap[:len(gap) - len(prefix)].strip():
            joinable = False
        i = token.end()
        kind = token.group(0)
        if kind == "//" or kind.endswith("include"):
            end = source.find("\n", i)
            i = n if end < 0 else end
            if kind != "//":
                joinable = False
        elif kind == "/*":
            end = source.find("*/", i)
            i = n if end < 0 else end + 2
        elif kind == '"':
            start = token.start()
            if prefix.endswith("R"):
                open_paren = source.find("(", i)
                delimiter = source[i:open_paren]
                close = source.find(")" + delimiter + '"', open_paren)
                close = n if close < 0 else close
                piece = source[open_paren + 1:close]
                i = close + len(delimiter) + 2
            else:
                j = i
                while j < n and source[j] != '"':
                    j += 2 if source[j] == "\\" else 1
                piece = _unescape(source[i:j])
                i = j + 1
            if not (joinable and literals):
                literals.append(Literal(lines.of(start)))
            literals[-1].text += piece
            joinable = True
        else:  # a quote: a character literal, or a digit separator (1'000'000)
            at = token.start()
            while at > 0 and (source[at - 1].isalnum() or source[at - 1] in "_.'"):
                at -= 1
            if at < token.start() and source[at].isdigit():
                continue
            j = i
            while j < n and source[j] != "'":
                j += 2 if source[j] == "\\" else 1
            i = j + 1
            joinable = False
    return literals


def qml_literals(source):
    """The strings of QML and its JavaScript: "…", '…' and `…`; comments and regexes skipped."""
    literals = []
    lines = _Lines(source)
    i, n = 0, len(source)
    last = ""  # the last significant character, to tell a regex from a division
    while i < n:
        c = source[i]
        if source.startswith("//", i):
            i = source.find("\n", i)
            i = n if i < 0 else i
            continue
        if source.startswith("/*", i):
            end = source.find("*/", i + 2)
            i = n if end < 0 else end + 2
            continue
        if c == "/" and (last == "" or last in "(,=:[!&|?{};+-*%<>~^"):
            j = i + 1
            in_class = False
            while j < n and source[j] != "\n":
                if source[j] == "\\":
                    j += 2
                    continue
                if source[j] == "[":
                    in_class = True
                elif source[j] == "]":
                    in_class = False
                elif source[j] == "/" and not in_class:
                    break
                j += 1
            i = j + 1
            last = "/"
            continue
        if c in "\"'`":
            j = i + 1
            while j < n and source[j] != c:
                j += 2 if source[j] == "\\" else 1
            literal = Literal(lines.of(i))
            literal.text = _unescape(source[i + 1:j])
            literals.append(literal)
            i = j + 1
            last = c
            continue
        if not c.isspace():
            last = c
        i += 1
    return literals


def desktop_literals(source):
    literals = []
    for number, line in enumerate(source.splitlines(), 1):
        key, _, value = line.partition("=")
        if re.sub(r"\[.*\]$", "", key.strip()) in DESKTOP_VISIBLE_KEYS:
            literal = Literal(number)
            literal.text = value
            literals.append(literal)
    return literals


def literals_of(path, source):
    if path.endswith(CPP_SUFFIXES):
        return cpp_literals(source)
    if path.endswith(QML_SUFFIXES):
        return qml_literals(source)
    if path.endswith(DESKTOP_SUFFIXES):
        return desktop_literals(source)
    return None


def read_allow_list(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 3 or not all(field.strip() for field in fields):
                raise ValueError(f"{path}:{number}: want path<TAB>excerpt<TAB>reason")
            entries.append({"path": fields[0], "excerpt": fields[1], "line": number, "used": 0})
    return entries


def allowed(entries, path, text, start, end):
    for entry in entries:
        if entry["path"] != path:
            continue
        excerpt = entry["excerpt"]
        if len(excerpt) >= 2 and excerpt[0] == excerpt[-1] == '"':
            # In quotes: the whole literal, nothing more.
            if text == excerpt[1:-1]:
                entry["used"] += 1
                return True
            continue
        at = text.find(entry["excerpt"])
        while at >= 0:
            if at <= start and end <= at + len(entry["excerpt"]):
                entry["used"] += 1
                return True
            at = text.find(entry["excerpt"], at + 1)
    return False


def findings_in(root, trees, entries):
    findings = []
    for tree in trees:
        top = os.path.join(root, tree)
        for folder, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                full = os.path.join(folder, name)
                path = os.path.relpath(full, root)
                with open(full, encoding="utf-8", errors="replace") as f:
                    literals = literals_of(path, f.read())
                for literal in literals or []:
                    for pattern, instead in MAC_WORDS:
                        for match in pattern.finditer(literal.text):
                            if allowed(entries, path, literal.text, match.start(), match.end()):
                                continue
                            shown = literal.text if len(literal.text) <= 120 else (
                                literal.text[:117] + "...")
                            findings.append(f'{path}:{literal.line}: "{match.group(0)}" '
                                            f'(say {instead}) in "{shown}"')
    return findings


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root, allow_path = argv[1], argv[2]
    trees = argv[3:] or DEFAULT_TREES
    entries = read_allow_list(allow_path)
    findings = findings_in(root, trees, entries)
    stale = [f'{allow_path}:{e["line"]}: lets nothing through ({e["path"]}: "{e["excerpt"]}")'
             for e in entries if e["used"] == 0]
    for line in findings + stale:
        print(line)
    if findings:
        print(f"{len(findings)} text(s) speak of the Mac; swap the words as the texts table says, "
              "or allow an identifier with its reason in the allow-list.")
    return 1 if findings or stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
