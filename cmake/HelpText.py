"""Reads a program's --help as our programs write it, for its manual page and its completion.

The help's shape:

  Usage: NAME FORM            the first form of the command line; further forms on lines of
         NAME FORM            their own, indented to the first one's name
  One-line summary.
                              (an empty line)
  Paragraphs of description, separated by empty lines.

  Heading:                    a section: lines "  TERM  what it is", the text wrapped onto
    TERM  text                lines indented further; a term too long for its column stands
                              on a line of its own, its text on the lines after it

  See also: NAME(1), ...      the last line
"""
import re
import subprocess
from dataclasses import dataclass, field


@dataclass
class Section:
    heading: str  # without its colon
    entries: list = field(default_factory=list)  # [term, text]

    def is_options(self):
        return all(term.startswith("--") for term, _ in self.entries)


@dataclass
class Help:
    name: str
    forms: list  # each form of the command line, without the name
    summary: str
    paragraphs: list
    sections: list
    see_also: list  # (name, manual section)


def run(program, option):
    done = subprocess.run([program, option], capture_output=True, text=True, check=True)
    return done.stdout


def parse(name, text):
    lines = text.rstrip("\n").split("\n")
    prefix = "Usage: " + name
    if not lines[0].startswith(prefix):
        raise SystemExit("the help does not begin with " + repr(prefix))
    forms = [lines[0][len(prefix):].strip()]
    at = 1
    indent = " " * len("Usage: ")
    while at < len(lines) and lines[at].startswith(indent + name + " "):
        forms.append(lines[at][len(indent) + len(name):].strip())
        at += 1
    summary = lines[at]
    at += 1

    paragraphs, sections, see_also = [], [], []
    paragraph = []
    section = None
    for line in lines[at:]:
        if not line.strip():
            if paragraph:
                paragraphs.append(" ".join(paragraph))
                paragraph = []
            continue
        also = re.match(r"^See also: (.*)$", line)
        if also:
            see_also = re.findall(r"([\w.-]+)\((\d)\)", also.group(1))
            continue
        if not line.startswith(" ") and line.endswith(":"):
            section = Section(line[:-1])
            sections.append(section)
            continue
        if section is None:
            paragraph.append(line.strip())
            continue
        entry = re.match(r"^  (\S+(?: \S+)*)(?: {2,}(\S.*))?$", line)
        if entry and not line.startswith("   "):
            section.entries.append([entry.group(1), entry.group(2) or ""])
        elif section.entries:
            last = section.entries[-1]
            last[1] = (last[1] + " " + line.strip()).strip()
        else:
            raise SystemExit("a line of " + section.heading + " before its first term: " + line)
    if paragraph:
        paragraphs.append(" ".join(paragraph))
    return Help(name, forms, summary, paragraphs, sections, see_also)


def placeholders(term):
    """The words of a term that stand for a value: PATH, FILE,..., STATE-DIR."""
    return re.findall(r"\b[A-Z][A-Z0-9-]*[A-Z0-9](?:,\.\.\.)?", term)
