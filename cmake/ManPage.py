#!/usr/bin/env python3
"""Writes a program's manual page from what it prints for --help and --version.

  ManPage.py PROGRAM NAME OUTPUT

The help is read as our programs write it: "Usage: NAME ..." first, then a one-line
description (the page's NAME line), then paragraphs, then headings ending with ":" each over
option lines ("  --option VALUES  what it does").
"""
import re
import subprocess
import sys


def escaped(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def run(program, option):
    done = subprocess.run([program, option], capture_output=True, text=True, check=True)
    return done.stdout


def page(name, help_text, version_line):
    lines = help_text.rstrip("\n").split("\n")
    usage = lines[0]
    prefix = "Usage: " + name
    if not usage.startswith(prefix):
        raise SystemExit("the help does not begin with " + repr(prefix))
    summary = lines[1].rstrip(".")
    summary = summary[:1].lower() + summary[1:]
    out = [
        '.TH %s 1 "" "%s" "User Commands"' % (name.upper(), escaped(version_line)),
        ".SH NAME",
        "%s \\- %s" % (escaped(name), escaped(summary)),
        ".SH SYNOPSIS",
        ".B %s" % escaped(name),
        escaped(usage[len(prefix):].strip()),
        ".SH DESCRIPTION",
    ]
    in_options = False
    paragraph = []

    def flush():
        if paragraph:
            out.append(escaped(" ".join(paragraph)))
            paragraph.clear()

    for line in lines[2:]:
        option = re.match(r"^  (--\S+)((?: [A-Z][A-Z,.-]*)*) {2,}(\S.*)$", line)
        if not line.strip():
            flush()
            if not in_options and out[-1] != ".PP" and out[-1] != ".SH DESCRIPTION":
                out.append(".PP")
        elif option:
            flush()
            out.append(".TP")
            values = option.group(2).strip()
            term = "\\fB%s\\fR" % escaped(option.group(1))
            if values:
                term += " \\fI%s\\fR" % escaped(values)
            out.append(term)
            out.append(escaped(option.group(3)))
        elif not line.startswith(" ") and line.endswith(":"):
            flush()
            if not in_options:
                while out[-1] == ".PP":
                    out.pop()
                out.append(".SH OPTIONS")
                in_options = True
            out.append(".SS %s" % escaped(line[:-1]))
        else:
            paragraph.append(line.strip())
    flush()
    return "\n".join(out) + "\n"


def main():
    program, name, output = sys.argv[1:4]
    text = page(name, run(program, "--help"), run(program, "--version").strip())
    with open(output, "w", encoding="utf-8") as file:
        file.write(text)


if __name__ == "__main__":
    main()
