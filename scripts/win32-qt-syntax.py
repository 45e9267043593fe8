#!/usr/bin/python3
"""Compiles the program's Qt sources as a Windows build would see them, syntax only.

There is no Qt for Windows here, so each source of the Qt targets is handed to mingw-w64 with the
compile line of the Linux build (its definitions, warnings and include folders, the ui_*.h and moc
files generated there) and Debian's Qt headers, which are the same for every system except the
mkspec. That is enough to compile the code behind Q_OS_WIN / _WIN32, which no Linux build ever sees.

    scripts/win32-qt-syntax.py LINUX_BUILD_DIR [TARGET ...]

LINUX_BUILD_DIR must have been configured with compile commands (the project always exports them)
and have its *_autogen targets built. Prints one line per source and the compiler's messages for
each failure; exits 1 when any source fails.
"""

import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

COMPILER = "x86_64-w64-mingw32-g++-posix"
DEFAULT_TARGETS = ["lumadex_core_base", "lumadex_widgets", "lumadex_app", "Lumadex", "lumadex-cli"]
QT_INCLUDE = "/usr/include/x86_64-linux-gnu/qt5"
LINUX_MKSPEC = "/usr/lib/x86_64-linux-gnu/qt5/mkspecs/linux-g++"
WINDOWS_MKSPEC = "/usr/lib/x86_64-linux-gnu/qt5/mkspecs/win32-g++"
# What the Windows platform layer hands every target that links it (src/platform/win32/CMakeLists.txt).
WINDOWS_DEFINITIONS = ["-DUNICODE", "-D_UNICODE", "-DWIN32_LEAN_AND_MEAN", "-DNOMINMAX", "-D_WIN32_WINNT=0x0601"]
# Headers that live directly in /usr/include. That folder itself must never reach the cross
# compiler (glibc's headers would shadow mingw's), so these few are offered from a folder of links.
LOOSE_HEADERS = ["sqlite3.h", "sqlite3ext.h"]


def windows_command(command, shim):
    """The mingw-w64 compile line for one Linux compile line, or None for a line it cannot read."""
    args = shlex.split(command)
    out = [COMPILER, "-fsyntax-only", "-Wno-attributes"] + WINDOWS_DEFINITIONS
    source = None
    i = 1
    while i < len(args):
        a = args[i]
        nxt = args[i + 1] if i + 1 < len(args) else None
        if a in ("-o", "-MF", "-MT", "-MQ"):
            i += 2
            continue
        if a == "-c":
            source = nxt
            i += 2
            continue
        if a == "-isystem":
            if nxt == LINUX_MKSPEC:
                nxt = WINDOWS_MKSPEC
            if nxt == "/usr/include":
                i += 2
                continue
            out += ["-isystem", nxt]
            i += 2
            continue
        if a.startswith(("-D", "-I", "-W", "-std=", "-f")) and a not in ("-fPIC", "-fpic", "-fPIE"):
            if a.startswith("-I") and os.path.normpath(a[2:]) == "/usr/include":
                i += 1
                continue
            out.append(a)
        i += 1
    if source is None:
        return None
    out += ["-idirafter", shim, source]
    return out


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = sys.argv[1]
    targets = sys.argv[2:] or DEFAULT_TARGETS
    # Only sources whose path contains this text (a quick look at one file while fixing it).
    only = os.environ.get("WIN32_QT_ONLY", "")
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)

    pattern = re.compile(r"CMakeFiles/([^/]+)\.dir/")
    jobs = []
    with tempfile.TemporaryDirectory(prefix="win32-qt-") as shim:
        for name in LOOSE_HEADERS:
            path = os.path.join("/usr/include", name)
            if os.path.exists(path):
                os.symlink(path, os.path.join(shim, name))
        for e in entries:
            m = pattern.search(e["command"])
            if not m or m.group(1) not in targets or only not in e["file"]:
                continue
            # The compiled resource set is image data that rcc writes; it holds no code of ours.
            if os.path.basename(e["file"]).startswith("qrc_"):
                continue
            cmd = windows_command(e["command"], shim)
            if cmd:
                jobs.append((e["file"], e["directory"], cmd))
        if not jobs:
            print("win32-qt-syntax: no sources of %s in %s" % (", ".join(targets), build), file=sys.stderr)
            return 2

        def run(job):
            source, directory, cmd = job
            p = subprocess.run(cmd, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
            return source, p.returncode, p.stdout

        failed = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            for source, rc, output in pool.map(run, sorted(jobs)):
                rel = os.path.relpath(source)
                if rc == 0:
                    print("ok      %s" % rel)
                else:
                    failed += 1
                    print("FAILED  %s\n%s" % (rel, output.rstrip()))
    print("win32-qt-syntax: %d of %d Qt sources compile for Windows" % (len(jobs) - failed, len(jobs)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
