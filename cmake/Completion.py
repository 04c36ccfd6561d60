#!/usr/bin/env python3
"""Writes a program's bash completion from what it prints for --help.

  Completion.py PROGRAM NAME OUTPUT [ALIAS...]

The help is read as cmake/HelpText.py describes: its options, the values each takes, the forms
of its command line (commands, then what follows them) and the links it lists. A value named
PATH, FILE, PICTURE or FILE,... completes file names, FOLDER, STATE-DIR and MOUNT-POINT
folders, a value the help says "is one of" those words; any other value is the user's to type.
The script uses bash-completion's helpers, which load it.
"""
import os
import re
import shlex
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import HelpText  # noqa: E402

FILES = {"PATH", "PATH...", "FILE", "FILE,...", "PICTURE"}
FOLDERS = {"FOLDER", "STATE-DIR", "MOUNT-POINT"}


def choices(help):
    """Placeholders the help lists the words of: "ACTION is one of a, b, c"."""
    found = {}
    for section in help.sections:
        for _, text in section.entries:
            for name, words in re.findall(r"\b([A-Z][A-Z-]+) is one of ([a-z, -]+)", text):
                found[name] = [w.strip() for w in words.split(",") if w.strip()]
    return found


def action(value, listed):
    """The shell code that completes one value."""
    bare = value.rstrip(".")
    if value in FILES or bare in FILES:
        return "_filedir"
    if bare in FOLDERS:
        return "_filedir -d"
    if bare in listed:
        return "COMPREPLY=($(compgen -W %s -- \"$cur\"))" % shlex.quote(" ".join(listed[bare]))
    return ":"


def script(help, aliases):
    listed = choices(help)
    options, values = [], {}
    for section in help.sections:
        if not section.is_options():
            continue
        for term, _ in section.entries:
            words = term.split()
            options.append(words[0])
            values[words[0]] = words[1:]
    links = [term for section in help.sections for term, _ in section.entries
             if re.match(r"^[a-z]+://[a-z-]+$", term)]
    commands, forms = [], {}
    for form in help.forms:
        words = form.split()
        if words and re.match(r"^[a-z][a-z-]*$", words[0]):
            commands.append(words[0])
            forms[words[0]] = words[1:]
    positional = [] if commands else [w for w in (help.forms[0].split() if help.forms else [])
                                      if not w.startswith("[")]

    function = "_brevanto_" + re.sub(r"\W", "_", help.name)
    out = ["# bash completion for %s, made from its --help" % help.name,
           "%s() {" % function,
           "  local cur prev words cword",
           "  _init_completion -n : || return"]
    # The value of an option: the option one word back takes a first value, two back a second.
    most = max((len(v) for v in values.values()), default=0)
    for back in range(1, most + 1):
        cases = {}
        for option, taken in values.items():
            if len(taken) >= back:
                cases.setdefault(action(taken[back - 1], listed), []).append(option)
        if not cases:
            continue
        out.append("  if ((cword > %d)); then" % back)
        out.append("    case ${words[cword-%d]} in" % back)
        for code, names in cases.items():
            out.append("      %s) %s; return ;;" % ("|".join(names), code))
        out.append("    esac")
        out.append("  fi")
    out.append("  if [[ $cur == -* ]]; then")
    out.append("    COMPREPLY=($(compgen -W %s -- \"$cur\"))" % shlex.quote(" ".join(options)))
    out.append("    return")
    out.append("  fi")
    # What the command line takes where no option is: its commands and what follows each, its
    # positional values, or its links.
    if commands or (positional and not links):
        out.append("  local -a plain=()")
        out.append("  local i")
        out.append("  for ((i = 1; i < cword; i++)); do")
        out.append("    [[ ${words[i]} == -* ]] || plain+=(\"${words[i]}\")")
        out.append("  done")
    if commands:
        out.append("  if ((${#plain[@]} == 0)); then")
        out.append("    COMPREPLY=($(compgen -W %s -- \"$cur\"))" % shlex.quote(" ".join(commands)))
        out.append("    return")
        out.append("  fi")
        out.append("  case ${plain[0]} in")
        for command, rest in forms.items():
            steps = [action(w, listed) for w in rest]
            if not steps:
                continue
            out.append("    %s)" % command)
            out.append("      case ${#plain[@]} in")
            for i, code in enumerate(steps[:-1], start=1):
                out.append("        %d) %s ;;" % (i, code))
            out.append("        *) %s ;;" % steps[-1])
            out.append("      esac ;;")
        out.append("  esac")
    elif links:
        out.append("  COMPREPLY=($(compgen -W %s -- \"$cur\"))" % shlex.quote(" ".join(links)))
        out.append("  __ltrim_colon_completions \"$cur\"")
    elif positional:
        out.append("  case ${#plain[@]} in")
        for i, word in enumerate(positional):
            out.append("    %d) %s ;;" % (i, action(word, listed)))
        out.append("  esac")
    out.append("} &&")
    out.append("  complete -F %s %s" % (function, " ".join([help.name] + aliases)))
    return "\n".join(out) + "\n"


def main():
    program, name, output = sys.argv[1:4]
    help = HelpText.parse(name, HelpText.run(program, "--help"))
    with open(output, "w", encoding="utf-8") as file:
        file.write(script(help, sys.argv[4:]))


if __name__ == "__main__":
    main()
