#!/usr/bin/env python3
"""Prints the licence notices of the mingw-w64 runtime code that the toolchain links
statically into updater.exe and curl.exe, taken from the Debian copyright file of the
installed runtime (mingw-w64-x86-64-dev), so that they match the code that was linked.

Which parts are linked was read from the link maps: start-up code (mingw-w64-crt/crt,
public domain), parts of the C library (mingw-w64-crt/misc, stdio: ZPL), printf's number
conversion (gdtoa and mingw_pformat.c: Lucent), and in curl.exe winpthreads (expat; its
headers: Lockless BSD). updater.exe links the C++ runtime of the win32 thread model, which
takes no winpthreads.

  runtime-notices.py >mingw-w64-runtime.txt   (scripts/dist.sh writes it so)"""
import argparse
import sys

COPYRIGHT = "/usr/share/doc/mingw-w64-x86-64-dev/copyright"

# (first path of the paragraph's Files field, what of it is linked)
WANTED = [
    ("*", "the mingw-w64 runtime library code (C library parts: printf, string functions)"),
    ("mingw-w64-crt/gdtoa/*", "the number conversion of printf (gdtoa, mingw_pformat.c)"),
    ("mingw-w64-libraries/winpthreads/*", "winpthreads, the POSIX threads library"),
    ("mingw-w64-libraries/winpthreads/include/pthread.h", "winpthreads' headers"),
]


def paragraphs(text):
    """DEP-5 paragraphs as lists of (field, value lines)."""
    for block in text.split("\n\n"):
        fields = []
        for line in block.splitlines():
            if line.startswith((" ", "\t")) and fields:
                fields[-1][1].append(line)
            elif ":" in line:
                name, value = line.split(":", 1)
                fields.append((name, [value.strip()]))
        if fields:
            yield fields


def main():
    with open(COPYRIGHT, encoding="utf-8") as source:
        found = list(paragraphs(source.read()))
    licences = {}  # stand-alone "License:" paragraphs: name -> text lines
    for fields in found:
        if fields[0][0] == "License":
            licences[fields[0][1][0]] = fields[0][1][1:]

    out = ["Licences of the mingw-w64 runtime code linked into updater.exe and curl.exe",
           "(winpthreads: curl.exe only), as Debian's mingw-w64 package records them.", ""]
    for first_path, what in WANTED:
        paragraph = next((f for f in found if f[0][0] == "Files" and f[0][1][0] == first_path),
                         None)
        if paragraph is None:
            sys.exit("runtime-notices: no paragraph for %s in %s" % (first_path, COPYRIGHT))
        fields = dict(paragraph)
        name = fields["License"][0]
        text = fields["License"][1:] or licences.get(name)
        if not text:
            sys.exit("runtime-notices: no text for licence %s in %s" % (name, COPYRIGHT))
        out.append("-" * 78)
        out.append("For %s:" % what)
        out.append("Files: " + " ".join(v.strip() for v in fields["Files"] if v.strip()))
        out.append("Copyright: " + "\n           ".join(v.strip() for v in fields["Copyright"]
                                                          if v.strip()))
        out.append("License: " + name)
        out.extend("" if line.strip() == "." else line[1:] for line in text)
        out.append("")
    sys.stdout.write("\r\n".join(out) + "\r\n")


if __name__ == "__main__":
    argparse.ArgumentParser(prog="runtime-notices.py", description=__doc__,
                            formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()
    main()
