#!/usr/bin/env python3
"""Checks that the code keeps the layout of docs/architecture.md: what may include what, and what
may link what.

  check_architecture.py sources ROOT
  check_architecture.py links LINKS_FILE [--no-wx BINARY ...] [--wx BINARY ...]
  check_architecture.py shipped BINARY ...
  check_architecture.py self-test

Every rule broken is printed; the exit status is 1 when any rule is broken.
"""
import os
import re
import subprocess
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.MULTILINE)
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")

# Folders whose code must stay free of the window toolkit and of the platform's internals.
ENGINE_FOLDERS = ("setupcreator/engine", "installer/engine", "shared", "setupfolder")
# The programs, and the setup folder's format they share: they reach the platform only through
# the client API of shared/qzapi.h.
PROGRAM_FOLDERS = ("setupcreator", "installer", "tools/qzsetup", "setupfolder")
# The installer's window files: everything of installer/ outside its engine.
INSTALLER_WINDOWS = "installer/windows"
# What each folder may not include: the layers above it and the other program. A folder named
# here means its whole tree, apart from INSTALLER_WINDOWS, which is installer/ less its engine.
FORBIDDEN_INCLUDES = {
    "qzutl60": ("shared", "setupfolder", "setupcreator", "installer", "tools", "platform"),
    "shared": ("setupfolder", "setupcreator", "installer", "tools"),
    "setupfolder": ("setupcreator", "installer", "tools"),
    "setupcreator/engine": ("setupcreator/ui", "installer", "tools"),
    "installer/engine": (INSTALLER_WINDOWS, "setupcreator", "tools"),
    "setupcreator/ui": ("installer", "tools"),
    INSTALLER_WINDOWS: ("setupcreator", "tools"),
}
# The windows of both programs: they reach a server only through their engine.
WINDOW_FOLDERS = ("setupcreator/ui", INSTALLER_WINDOWS)
API_CALL = re.compile(r"\b(Api[A-Z]\w*)\s*\(")
COMMENT_OR_TEXT = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"', re.DOTALL)

# Targets of platform/. The engines and programs reach it through qz_client alone.
PLATFORM_TARGETS = {"qzapi60", "qzrpc60", "qzcatalog_eng", "qzserver_admin", "qz_client",
                    "qzutl60", "qzutl60_static", "qzutl60_objects"}
CLIENT_TARGET = "qz_client"
WX_TARGET = "qz_wx"


def source_files(root, folder):
    if folder == INSTALLER_WINDOWS:
        engine = os.path.join(root, "installer", "engine") + os.sep
        for path in source_files(root, "installer"):
            if not path.startswith(engine):
                yield path
        return
    base = os.path.join(root, folder)
    for directory, _, names in os.walk(base):
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(directory, name)


def shown(folder):
    return "installer/ (its windows)" if folder == INSTALLER_WINDOWS else folder + "/"


def headers_of(root, folder):
    return {os.path.basename(path) for path in source_files(root, folder)
            if path.endswith((".h", ".hpp"))}


def platform_headers(root):
    headers = set()
    for path in source_files(root, "platform"):
        if path.endswith((".h", ".hpp")):
            headers.add(os.path.basename(path))
    return headers


def includes(path):
    with open(path, encoding="latin-1") as source:
        return INCLUDE.findall(source.read())


def check_sources(root):
    """The include rules; returns the list of broken rules."""
    broken = []
    internal = platform_headers(root)
    for folder in ENGINE_FOLDERS:
        for path in source_files(root, folder):
            relative = os.path.relpath(path, root)
            for header in includes(path):
                if header.startswith("wx/"):
                    broken.append(f"{relative}: includes the window toolkit ({header})")
    for folder in PROGRAM_FOLDERS:
        for path in source_files(root, folder):
            relative = os.path.relpath(path, root)
            for header in includes(path):
                if os.path.basename(header) in internal or header.startswith("platform/"):
                    broken.append(f"{relative}: includes the platform's own header {header}")
    for folder, forbidden in FORBIDDEN_INCLUDES.items():
        own = headers_of(root, folder)
        above = {name: other for other in forbidden for name in headers_of(root, other)}
        for path in source_files(root, folder):
            relative = os.path.relpath(path, root)
            for header in includes(path):
                name = os.path.basename(header)
                if name in above and name not in own:
                    broken.append(f"{relative}: includes {header} of {shown(above[name])}, which "
                                  f"{shown(folder)} may not use")
    for folder in WINDOW_FOLDERS:
        for path in source_files(root, folder):
            relative = os.path.relpath(path, root)
            with open(path, encoding="latin-1") as source:
                code = COMMENT_OR_TEXT.sub(" ", source.read())
            for call in sorted(set(API_CALL.findall(code))):
                broken.append(f"{relative}: a window calls the client API ({call}); windows "
                              f"reach a server through their engine")
    return broken


def read_links(path):
    """LINKS_FILE: one line per target, "name: item;item;...", as the build wrote it."""
    links = {}
    with open(path) as listing:
        for line in listing:
            if ":" not in line:
                continue
            name, items = line.split(":", 1)
            links[name.strip()] = [item for item in items.strip().split(";") if item]
    return links


def closure(links, target):
    """Everything a target links, directly or through others. What the client library itself links
    is its own business and not followed."""
    seen, todo = set(), list(links.get(target, []))
    while todo:
        item = todo.pop()
        if item in seen:
            continue
        seen.add(item)
        if item != "qzapi60":
            todo.extend(links.get(item, []))
    return seen


def check_links(links):
    broken = []
    for target in ("qz_contract", "qz_shared", "qz_setupfolder"):
        reached = closure(links, target) & PLATFORM_TARGETS
        if reached:
            broken.append(f"{target} links the platform: {', '.join(sorted(reached))}")
    for target in ("qz_creator_engine", "qz_installer_engine", "qz_creator_ui",
                   "qz_installer_ui", "QZSetupCreator", "QZInstaller", "qzsetup"):
        direct = set(links.get(target, [])) & (PLATFORM_TARGETS - {CLIENT_TARGET})
        if direct:
            broken.append(f"{target} links {', '.join(sorted(direct))} instead of {CLIENT_TARGET}")
        beyond = closure(links, target) & (PLATFORM_TARGETS - {CLIENT_TARGET, "qzapi60"})
        if beyond:
            broken.append(f"{target} reaches the platform beyond the client library: "
                          f"{', '.join(sorted(beyond))}")
        toolkit = [item for item in links.get(target, []) if "wx" in item and item != WX_TARGET]
        if toolkit:
            broken.append(f"{target} links the window toolkit directly, not through {WX_TARGET}: "
                          f"{', '.join(toolkit)}")
    for target in ("qz_contract", "qz_shared", "qz_setupfolder", "qz_creator_engine",
                   "qz_installer_engine", "qzsetup"):
        if WX_TARGET in closure(links, target):
            broken.append(f"{target} links the window toolkit")
    for target in ("QZSetupCreator", "QZInstaller"):
        if WX_TARGET not in closure(links, target):
            broken.append(f"{target} does not link the window toolkit through {WX_TARGET}")
    return broken


def needed_libraries(binary):
    output = subprocess.run(["readelf", "-d", binary], check=True, capture_output=True,
                            text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", output)


def check_binaries(no_wx, wx):
    broken = []
    for binary in no_wx:
        toolkit = [name for name in needed_libraries(binary) if name.startswith("libwx_")]
        if toolkit:
            broken.append(f"{os.path.basename(binary)} loads the window toolkit: "
                          f"{', '.join(toolkit)}")
    for binary in wx:
        if not any(name.startswith("libwx_") for name in needed_libraries(binary)):
            broken.append(f"{os.path.basename(binary)} does not load the window toolkit")
    return broken


def run_paths(binary):
    output = subprocess.run(["readelf", "-d", binary], check=True, capture_output=True,
                            text=True).stdout
    return re.findall(r"\((?:RPATH|RUNPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\]", output)


def check_shipped(binaries):
    """What travels in a setup folder searches its libraries beside itself and nowhere else: a
    folder of the build machine on another machine is a folder anyone may create."""
    broken = []
    for binary in binaries:
        for paths in run_paths(binary):
            foreign = [path for path in paths.split(":") if path != "$ORIGIN"]
            if foreign:
                broken.append(f"{os.path.basename(binary)} searches libraries in "
                              f"{', '.join(foreign)}, not only beside itself ($ORIGIN)")
    return broken


def self_test():
    """Each rule must fire on a tree and a link listing made to break it."""
    with tempfile.TemporaryDirectory() as root:
        files = {
            "platform/engine/Storage.h": "",
            "shared/Good.cpp": '#include "qzapi.h"\n#include <string>\n',
            "setupcreator/engine/Bad.cpp": "#include <wx/string.h>\n",
            "installer/engine/Bad.h": "  #  include <wx/window.h>\n",
            "shared/Bad.h": '#include "wx/defs.h"\n',
            "tools/qzsetup/Bad.cpp": '#include "Storage.h"\n',
            "installer/Bad.cpp": '#include "platform/engine/Storage.h"\n',
            "tools/qzserver/Fine.cpp": '#include "Storage.h"\n',
            "shared/qzapi.h": "",
            "installer/engine/InstallJournal.h": "",
            "installer/MainDialog.h": "",
            "setupcreator/engine/SetupBuilder.h": "",
            "setupfolder/Manifest.h": "",
            "setupcreator/ui/ListDlg.cpp":
                '#include "SetupBuilder.h"\nvoid Fill() { ApiQuerySql(control, sql); }\n',
            "setupcreator/engine/Journal.cpp": '#include "InstallJournal.h"\n',
            "qzutl60/text/Client.c": '#include "qzapi.h"\n',
            "installer/engine/Window.cpp": '#include "../MainDialog.h"\n',
            "installer/Label.cpp": '#include "SetupBuilder.h"\n',
            "setupfolder/Writer.cpp": '#include "SetupBuilder.h"\n',
            "shared/Reader.cpp": '#include "Manifest.h"\n',
            "installer/MainDialog.cpp":
                '#include "MainDialog.h"\n#include "InstallJournal.h"\n'
                '// ApiLogin happens in the engine\nconst char* kText = "ApiQuerySql(";\n',
            "setupcreator/engine/Export.cpp":
                '#include "Manifest.h"\n#include "qzapi.h"\nvoid Run() { ApiExport(c); }\n',
        }
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            with open(os.path.join(root, name), "w") as out:
                out.write(text)
        broken = check_sources(root)
        expected = ["setupcreator/engine/Bad.cpp", "installer/engine/Bad.h", "shared/Bad.h",
                    "tools/qzsetup/Bad.cpp", "installer/Bad.cpp", "setupcreator/ui/ListDlg.cpp",
                    "setupcreator/engine/Journal.cpp", "qzutl60/text/Client.c",
                    "installer/engine/Window.cpp", "installer/Label.cpp",
                    "setupfolder/Writer.cpp", "shared/Reader.cpp"]
        failures = []
        for name in expected:
            if not any(line.startswith(name + ":") for line in broken):
                failures.append(f"no report for {name}")
        for name in ("shared/Good.cpp", "tools/qzserver/Fine.cpp", "installer/MainDialog.cpp",
                     "setupcreator/engine/Export.cpp"):
            if any(line.startswith(name + ":") for line in broken):
                failures.append(f"a report for {name}, which keeps the rules")

    good = {
        "qz_contract": [], "qz_shared": ["qz_contract"], "qz_client": ["qz_contract", "qzapi60"],
        "qzapi60": ["qzrpc60"], "qz_wx": ["/usr/lib/libwx_baseu-3.2.so"],
        "qz_creator_engine": ["qz_shared", "qz_client"],
        "qz_installer_engine": ["qz_shared", "qz_client"],
        "qz_creator_ui": ["qz_creator_engine", "qz_wx"],
        "qz_installer_ui": ["qz_installer_engine", "qz_wx"],
        "QZSetupCreator": ["qz_creator_ui"], "QZInstaller": ["qz_installer_ui"],
        "qzsetup": ["qz_creator_engine", "qz_installer_engine"],
    }
    if check_links(good):
        failures.append(f"reports on links that keep the rules: {check_links(good)}")
    breaks = {
        "qz_shared": ["qz_contract", "qzapi60"],
        "qzsetup": ["qz_creator_engine", "qz_wx"],
        "qz_creator_ui": ["qz_creator_engine", "qzapi60", "qz_wx"],
        "qz_installer_ui": ["qz_installer_engine", "/usr/lib/libwx_coreu-3.2.so", "qz_wx"],
        "qz_installer_engine": ["qz_shared", "qz_client", "qzserver_admin"],
    }
    for target, items in breaks.items():
        if not any(line.startswith(target + " ") for line in check_links({**good, target: items})):
            failures.append(f"no report when {target} links {items}")
    if not any("QZInstaller does not link" in line
               for line in check_links({**good, "qz_installer_ui": ["qz_installer_engine"]})):
        failures.append("no report when QZInstaller has no window toolkit")
    return failures


def main(arguments):
    if not arguments:
        print(__doc__, file=sys.stderr)
        return 2
    command = arguments[0]
    if command == "sources" and len(arguments) == 2:
        broken = check_sources(arguments[1])
    elif command == "links" and len(arguments) >= 2:
        no_wx, wx, list_at = [], [], None
        for argument in arguments[2:]:
            if argument in ("--no-wx", "--wx"):
                list_at = no_wx if argument == "--no-wx" else wx
            elif list_at is None:
                print(f"unexpected argument {argument}", file=sys.stderr)
                return 2
            else:
                list_at.append(argument)
        broken = check_links(read_links(arguments[1])) + check_binaries(no_wx, wx)
    elif command == "shipped" and len(arguments) >= 2:
        broken = check_shipped(arguments[1:])
    elif command == "self-test":
        broken = self_test()
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for line in broken:
        print(line)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
