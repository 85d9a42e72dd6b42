#!/usr/bin/env python3
"""Checks that test code stays out of the product: no program, and no library a program is made of,
holds a symbol defined by the test-support libraries, and no product source includes their headers.

  check_test_doubles.py binaries --support ARCHIVE ... --product BINARY ...
  check_test_doubles.py sources ROOT
  check_test_doubles.py self-test --support ARCHIVE ...

The support libraries' own strong definitions are the symbols looked for, so a helper added there
later is covered without a list here. Every finding is printed; the exit status is 1 when there is
any.
"""
import os
import re
import subprocess
import sys

SUPPORT_FOLDER = "tests/support"
# The folders a program is built from; tests/ and bench/ are free to use the support code.
PRODUCT_FOLDERS = ("shared", "setupfolder", "setupcreator", "installer", "tools", "platform",
                   "qzutl60")
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.MULTILINE)
# Code and data defined once, in the object that owns them. Weak definitions (W, V) are left out:
# inline functions and template instances of the standard library are emitted wherever they are
# used, by tests and programs alike.
STRONG_TYPES = set("TDBR")


def defined_symbols(path):
    """(type, mangled name) of every symbol a binary or archive defines."""
    output = subprocess.run(["nm", "--defined-only", path], check=True, capture_output=True,
                            text=True).stdout
    symbols = set()
    for line in output.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3:
            symbols.add((parts[1], parts[2]))
    return symbols


def support_symbols(archives):
    """The strong global definitions of each support archive; an archive without any is an error,
    since the check would then look for nothing."""
    found = {}
    problems = []
    for archive in archives:
        names = {name for kind, name in defined_symbols(archive) if kind in STRONG_TYPES}
        if not names:
            problems.append(f"{archive}: defines no symbol to look for")
        for name in names:
            found.setdefault(name, archive)
    return found, problems


def demangled(names):
    output = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                            text=True).stdout
    return output.splitlines()


def check_binaries(support, products):
    looked_for, problems = support_symbols(support)
    for product in products:
        # Any definition counts here, local ones too: a library linked with hidden symbols keeps
        # the test code all the same.
        held = sorted({name for _, name in defined_symbols(product)} & looked_for.keys())
        for name, readable in zip(held, demangled(held)):
            problems.append(f"{product}: holds {readable} of {os.path.basename(looked_for[name])}")
    return problems


def check_sources(root):
    support_headers = {name for name in os.listdir(os.path.join(root, SUPPORT_FOLDER))
                       if name.endswith((".h", ".hpp"))}
    problems = []
    for folder in PRODUCT_FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for included in INCLUDE.findall(source.read()):
                        if os.path.basename(included) in support_headers:
                            problems.append(f"{os.path.relpath(path, root)}: includes the test "
                                            f"header {included}")
    return problems


def self_test(support):
    """Each support archive, checked as if it were a program, must be reported: the check finds
    the symbols it is meant to find."""
    problems = []
    for archive in support:
        if not check_binaries(support, [archive]):
            problems.append(f"self-test: {archive} checked as a program was not reported")
    return problems


def split_options(arguments, names):
    lists = {name: [] for name in names}
    current = None
    for argument in arguments:
        if argument in lists:
            current = argument
        elif current is None:
            raise SystemExit(f"unexpected argument {argument}")
        else:
            lists[current].append(argument)
    return lists


def main(arguments):
    if not arguments:
        print(__doc__)
        return 2
    mode, rest = arguments[0], arguments[1:]
    if mode == "binaries":
        lists = split_options(rest, ("--support", "--product"))
        if not lists["--support"] or not lists["--product"]:
            print("binaries needs --support and --product files")
            return 2
        problems = check_binaries(lists["--support"], lists["--product"])
    elif mode == "sources" and len(rest) == 1:
        problems = check_sources(rest[0])
    elif mode == "self-test":
        lists = split_options(rest, ("--support",))
        if not lists["--support"]:
            print("self-test needs --support files")
            return 2
        problems = self_test(lists["--support"])
    else:
        print(__doc__)
        return 2
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
