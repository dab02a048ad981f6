#!/usr/bin/env python3
"""Manual pages and the bash completion, made from the programs' own --help text.

  help_pages.py man-cli BINARY DATE EXTRA OUTPUT      zenvoral-cli(1)
  help_pages.py man-gui BINARY DATE OUTPUT            zenvoral(1)
  help_pages.py completion BINARY OUTPUT              bash completion of zenvoral-cli

The batch command's help is CLI11's: a description line, "Usage:", blocks headed
"Positionals:", "Options:" and "Subcommands:" whose entries are indented by two
spaces with the description from column 30 (on the next line when the entry is
longer), then two blank lines and the footer. Each command's own help (CMD --help)
is read the same way. Nothing here is written by hand but the EXTRA text (exit
statuses of commands whose help does not list them) and the section names.
"""
import re
import subprocess
import sys

ENTRY = re.compile(r"^  (\S.*?)(?: {2,}(\S.*))?$")
HEADINGS = ("Positionals:", "Options:", "Subcommands:")


def run_help(binary, *args):
    r = subprocess.run([binary, *args, "--help"], capture_output=True, text=True, check=True)
    return r.stdout


def parse_cli11(text):
    """Splits one CLI11 help text into description, usage, blocks and footer."""
    body, _, footer = text.partition("\n\n\n")
    lines = body.split("\n")
    page = {"description": lines[0], "usage": "", "blocks": {}, "footer": footer.strip("\n")}
    block = None
    for line in lines[1:]:
        if line.startswith("Usage: "):
            # The program is named as it was started (a path): only its name stays.
            words = line[len("Usage: "):].split(" ", 1)
            page["usage"] = words[1] if len(words) > 1 else ""
        elif line in HEADINGS:
            block = page["blocks"].setdefault(line[:-1], [])
        elif block is not None and line.startswith(" " * 30) and block and block[-1][1] == "":
            block[-1] = (block[-1][0], line.strip())
        elif block is not None and line.startswith("  "):
            m = ENTRY.match(line)
            block.append((m.group(1).strip(), (m.group(2) or "").strip()))
    return page


def option_names(usage):
    """The names an entry answers to: "-h,--help" gives -h and --help."""
    first = usage.split(" ", 1)[0]
    return [n for n in first.split(",") if n.startswith("-")]


def roff(text):
    """Plain text as roff: backslashes escaped, a leading dot or quote made inert."""
    text = text.replace("\\", "\\e")
    return "\\&" + text if text[:1] in (".", "'") else text


def roff_option(usage):
    """An option entry: the names in bold, hyphens as minus signs, the values in italics."""
    names, _, rest = usage.partition(" ")
    bold = ",".join("\\fB" + n.replace("-", "\\-") + "\\fR" for n in names.split(","))
    return bold + (" \\fI" + roff(rest).replace("-", "\\-") + "\\fR" if rest else "")


def paragraphs(text):
    return [p for p in re.split(r"\n\s*\n", text.strip("\n")) if p.strip()]


def roff_paragraph(par):
    """A paragraph of help text: its flowing lines filled, its indented lines kept as they are."""
    out = [".PP"]
    verbatim = False
    for line in par.split("\n"):
        indented = line.startswith("  ")
        if indented and not verbatim:
            out += [".RS", ".nf"]
        elif not indented and verbatim:
            out += [".fi", ".RE"]
        verbatim = indented
        out.append(roff(line[2:] if indented else line))
    if verbatim:
        out += [".fi", ".RE"]
    return out


def exit_status_items(par):
    """ "Exit status:" then lines "  N  meaning" (continued on lines indented further),
    or one line "Exit status: 0 meaning; 1 meaning; ..." """
    rest = par.partition(":")[2].strip("\n")
    items = []
    for line in rest.split("\n"):
        m = re.match(r"^  (\d[\d, ]*?)  (\S.*)$", line)
        if m:
            items.append([m.group(1), m.group(2)])
        elif items and line.strip():
            items[-1][1] += " " + line.strip()
    if items:
        return items
    # The one-paragraph form: "0 found; 1 ...; 2 ...", split at each "; N ".
    flat = " ".join(rest.split())
    for part in re.split(r";\s+(?=\d+ )", flat):
        m = re.match(r"^(\d+) (.*)$", part.strip())
        if m:
            items.append([m.group(1), m.group(2).rstrip(".")])
    return items


def th(name, date, version):
    return ['.\\" Made from the help text of %s %s by help_pages.py; do not edit.' % (name, version),
            '.TH %s 1 "%s" "%s %s" "User Commands"' % (name.upper(), date, name, version),
            ".nh"]  # option names are not broken at a hyphen


def man_cli(binary, date, extra_path, output):
    version = subprocess.run([binary, "--version"], capture_output=True, text=True, check=True).stdout.split()[-1]
    main = parse_cli11(run_help(binary))
    commands = main["blocks"].get("Subcommands", [])
    out = th("zenvoral-cli", date, version)
    summary = main["description"].split(": ", 1)[-1]
    out += [".SH NAME", "zenvoral-cli \\- " + roff(summary), ".SH SYNOPSIS"]
    for name, _ in commands:
        usage = parse_cli11(run_help(binary, name))["usage"]
        out += [".B zenvoral-cli", roff(usage).replace("[OPTIONS]", "[\\fIOPTIONS\\fR]"), ".br"]
    out += [".B zenvoral-cli", "\\fB\\-\\-help\\fR | \\fB\\-\\-help\\-all\\fR | \\fB\\-\\-version\\fR"]
    out += [".SH DESCRIPTION", ".PP", roff(main["description"])]
    examples = []
    statuses = []
    for par in paragraphs(main["footer"]):
        if par.startswith("Exit status:"):
            statuses.append(("restrict and generate", exit_status_items(par)))
        elif par.startswith("Example:"):
            example = par[len("Example:"):].lstrip(" ")
            examples.append(example[:1].upper() + example[1:])
        else:
            out += roff_paragraph(par)
    out += [".SH OPTIONS"]
    for usage, text in main["blocks"].get("Options", []):
        out += [".TP", roff_option(usage), roff(text)]
    out += [".SH COMMANDS"]
    for name, text in commands:
        page = parse_cli11(run_help(binary, name))
        out += [".SS %s" % name, ".PP", roff(text)]
        if page["footer"] and page["footer"] != main["footer"]:
            for par in paragraphs(page["footer"]):
                if par.startswith("Exit status:"):
                    statuses.append((name, exit_status_items(par)))
                else:
                    out += roff_paragraph(par)
        for block in ("Positionals", "Options"):
            for usage, desc in page["blocks"].get(block, []):
                if usage.startswith("-h,--help") or usage.startswith("--help-all"):
                    continue  # the same for every command: under OPTIONS
                out += [".TP", roff_option(usage) if usage.startswith("-") else "\\fI" + roff(usage) + "\\fR",
                        roff(desc)]
    out += [".SH EXIT STATUS"]
    for who, items in statuses:
        out += [".PP", "Of %s:" % roff(who)]
        for code, meaning in items:
            out += [".TP", "\\fB" + code + "\\fR", roff(meaning)]
    with open(extra_path, encoding="utf-8") as f:
        extra = f.read()
    for par in paragraphs(extra.split("[EXAMPLES]")[0]):
        if par.startswith("Of ") and "\n" in par:
            who, _, rest = par.partition("\n")
            out += [".PP", roff(who)]
            for code, meaning in exit_status_items("Exit status:\n" + rest):
                out += [".TP", "\\fB" + code + "\\fR", roff(meaning)]
        else:
            out += roff_paragraph(par)
    out += [".SH EXAMPLES"]
    for ex in examples:
        out += roff_paragraph(ex)
    if "[EXAMPLES]" in extra:
        for par in paragraphs(extra.split("[EXAMPLES]", 1)[1]):
            out += roff_paragraph(par)
    out += [".SH SEE ALSO", "\\fBzenvoral\\fR(1)"]
    write(output, out)


def man_gui(binary, date, output):
    version = subprocess.run([binary, "--version"], capture_output=True, text=True, check=True).stdout.split()[-1]
    text = subprocess.run([binary, "--help"], capture_output=True, text=True, check=True).stdout
    pars = paragraphs(text)
    usage = pars[0][len("Usage: zenvoral "):]
    out = th("zenvoral", date, version)
    description = " ".join(pars[1].split())
    summary = description.split(": ", 1)[-1].split(". ")[0].rstrip(".")
    out += [".SH NAME", "zenvoral \\- " + roff(summary[0].lower() + summary[1:]), ".SH SYNOPSIS",
            ".B zenvoral", roff(usage).replace("-", "\\-"), ".SH DESCRIPTION"]
    out += roff_paragraph(pars[1])
    for par in pars[2:]:
        head, _, rest = par.partition("\n")
        if head == "Options:":
            out += [".SH OPTIONS"]
            for line in rest.split("\n"):
                m = ENTRY.match(line)
                out += [".TP", roff_option(m.group(1).replace(", ", ",")), roff(m.group(2) or "")]
        elif head == "Exit status:":
            out += [".SH EXIT STATUS"]
            for code, meaning in exit_status_items(par):
                out += [".TP", "\\fB" + code + "\\fR", roff(meaning)]
        else:
            out += roff_paragraph(par)
    out += [".SH FILES", ".TP", "\\fIzenvoral.dat\\fR",
            "The parameters of the last successful run, in the folder the program is started from.",
            ".SH SEE ALSO", "\\fBzenvoral\\-cli\\fR(1)"]
    write(output, out)


def completion(binary, output):
    main = parse_cli11(run_help(binary))
    commands = [name for name, _ in main["blocks"].get("Subcommands", [])]
    top = [n for usage, _ in main["blocks"].get("Options", []) for n in option_names(usage)]
    per_command = {}
    choices = {}
    for name in commands:
        page = parse_cli11(run_help(binary, name))
        names = []
        for usage, _ in page["blocks"].get("Options", []):
            names += option_names(usage)
            m = re.search(r":\{([^}]*)\}", usage)
            if m:
                for n in option_names(usage):
                    choices[(name, n)] = m.group(1).replace(",", " ")
        per_command[name] = names
    out = ["# bash completion for zenvoral-cli, made from its --help text; do not edit.",
           "_zenvoral_cli() {",
           '    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command="" i',
           "    for ((i = 1; i < COMP_CWORD; i++)); do",
           "        case ${COMP_WORDS[i]} in",
           "            %s) command=${COMP_WORDS[i]}; break ;;" % "|".join(commands),
           "        esac",
           "    done",
           '    case "$command $prev" in']
    for (name, opt) in sorted(choices, key=lambda k: (commands.index(k[0]), k[1])):
        out.append('        "%s %s") COMPREPLY=($(compgen -W "%s" -- "$cur")); return ;;' % (name, opt, choices[(name, opt)]))
    out += ["    esac",
            "    local words",
            "    case $command in"]
    for name in commands:
        out.append('        %s) words="%s" ;;' % (name, " ".join(per_command[name])))
    out += ['        *) words="%s %s" ;;' % (" ".join(commands), " ".join(top)),
            "    esac",
            '    if [[ -z $command || $cur == -* ]]; then',
            '        COMPREPLY=($(compgen -W "$words" -- "$cur"))',
            "    else",
            '        COMPREPLY=($(compgen -f -- "$cur"))',
            "    fi",
            "}",
            "complete -o filenames -o bashdefault -F _zenvoral_cli zenvoral-cli"]
    write(output, out)


def write(path, lines):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "man-cli":
        man_cli(*sys.argv[2:6])
    elif mode == "man-gui":
        man_gui(*sys.argv[2:5])
    elif mode == "completion":
        completion(*sys.argv[2:4])
    else:
        sys.exit("unknown mode " + mode)
