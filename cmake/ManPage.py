#!/usr/bin/env python3
"""Writes a program's manual page from what it prints for --help and --version.

  ManPage.py PROGRAM NAME OUTPUT CHANGELOG [ALIAS...]

The help is read as cmake/HelpText.py describes. Its option groups become OPTIONS (with a
subsection for each group when there are several), its other headings sections of their own
(ENVIRONMENT, FILES, EXIT STATUS, ...), its last line SEE ALSO. The page is dated by the
changelog's newest entry; ALIAS names another command that is the same program.
"""
import email.utils
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import HelpText  # noqa: E402


def escaped(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def fonted(term, font):
    """The term in `font`, its placeholders (PATH, STATE-DIR) in italics."""
    out, at = "", 0
    for found in re.finditer(r"\b[A-Z][A-Z0-9-]*[A-Z0-9]\b", term):
        if found.start() > at:
            out += "\\f%s%s\\fR" % (font, escaped(term[at:found.start()]))
        out += "\\fI%s\\fR" % escaped(found.group(0))
        at = found.end()
    if at < len(term):
        out += "\\f%s%s\\fR" % (font, escaped(term[at:]))
    return out


def term_markup(heading, term):
    if heading == "Environment":
        return "\\fB%s\\fR" % escaped(term)
    if heading == "Files":
        return "\\fI%s\\fR" % escaped(term)
    if heading == "Exit status":
        return escaped(term)
    return fonted(term, "B")


def changelog_date(path):
    with open(path, encoding="utf-8") as file:
        for line in file:
            trailer = re.match(r"^ -- .*?  (.+)$", line)
            if trailer:
                return email.utils.parsedate_to_datetime(trailer.group(1)).strftime("%Y-%m-%d")
    raise SystemExit(path + " has no entry with a date")


def page(help, version_line, date, aliases):
    names = ", ".join(escaped(n) for n in [help.name] + aliases)
    summary = help.summary.rstrip(".")
    summary = summary[:1].lower() + summary[1:]
    out = [
        '.TH %s 1 "%s" "%s" "User Commands"' % (help.name.upper(), date, escaped(version_line)),
        ".SH NAME",
        "%s \\- %s" % (names, escaped(summary)),
        ".SH SYNOPSIS",
    ]
    for i, form in enumerate(help.forms):
        if i:
            out.append(".br")
        out.append(".B %s" % escaped(help.name))
        out.append(escaped(form))
    out.append(".SH DESCRIPTION")
    for i, paragraph in enumerate(help.paragraphs):
        if i:
            out.append(".PP")
        out.append(escaped(paragraph))

    option_groups = [s for s in help.sections if s.is_options()]
    for section in help.sections:
        if section.is_options():
            if section is option_groups[0]:
                out.append(".SH OPTIONS")
            # One group needs no title of its own under OPTIONS.
            if len(option_groups) > 1 or section.heading != "Options":
                out.append(".SS %s" % escaped(section.heading))
        else:
            out.append(".SH %s" % escaped(section.heading.upper()))
        for term, text in section.entries:
            out.append(".TP")
            out.append(term_markup(section.heading, term))
            out.append(escaped(text))
    if help.see_also:
        out.append(".SH SEE ALSO")
        for i, (name, number) in enumerate(help.see_also):
            comma = "," if i + 1 < len(help.see_also) else ""
            out.append(".BR %s (%s)%s" % (escaped(name), number, comma))
    return "\n".join(out) + "\n"


def main():
    program, name, output, changelog = sys.argv[1:5]
    aliases = sys.argv[5:]
    help = HelpText.parse(name, HelpText.run(program, "--help"))
    text = page(help, HelpText.run(program, "--version").strip(), changelog_date(changelog),
                aliases)
    with open(output, "w", encoding="utf-8") as file:
        file.write(text)


if __name__ == "__main__":
    main()
