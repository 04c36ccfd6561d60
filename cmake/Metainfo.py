#!/usr/bin/env python3
"""Writes the app's AppStream metainfo, its releases taken from the package changelog.

  Metainfo.py TEMPLATE CHANGELOG OUTPUT

Each changelog entry becomes a release with its version, its date and its items as a list.
"""
import email.utils
import re
import sys
from xml.sax.saxutils import escape


def releases(changelog):
    entries, entry = [], None
    with open(changelog, encoding="utf-8") as file:
        for line in file:
            head = re.match(r"^\S+ \(([^)]+)\) ", line)
            if head:
                entry = {"version": head.group(1), "items": []}
                entries.append(entry)
            elif entry and line.startswith("  * "):
                entry["items"].append(line[4:].strip())
            elif entry and line.startswith("    ") and entry["items"]:
                entry["items"][-1] += " " + line.strip()
            elif entry and line.startswith(" -- "):
                when = line.rstrip("\n").split("  ")[-1]
                entry["date"] = email.utils.parsedate_to_datetime(when).strftime("%Y-%m-%d")
    out = []
    for entry in entries:
        out.append('    <release version="%s" date="%s">' % (entry["version"], entry["date"]))
        out.append("      <description>")
        out.append("        <ul>")
        out.extend("          <li>%s</li>" % escape(item) for item in entry["items"])
        out.append("        </ul>")
        out.append("      </description>")
        out.append("    </release>")
    return "\n".join(out)


def main():
    template, changelog, output = sys.argv[1:4]
    with open(template, encoding="utf-8") as file:
        text = file.read().replace("@RELEASES@", releases(changelog))
    with open(output, "w", encoding="utf-8") as file:
        file.write(text)


if __name__ == "__main__":
    main()
