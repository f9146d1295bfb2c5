#!/usr/bin/env python3
"""Runs the include checks of scripts/check_layers.sh on small made-up source trees.

Each case writes a few headers and sources with quoted includes into a temporary folder, runs the script with
--includes-only --source on it and compares the exit status and the lines it prints: loops between modules and
between folders are named with the includes that make them, the core's reach into a forbidden folder is printed
as a chain, and what is no loop (a per-OS file beside a shared header, angle-bracket includes, folders that are
not the product) stays quiet.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_layers.sh")

# The layers as the product draws them, with a per-OS pair behind one header and a main without a header. The
# angle-bracket and commented-out includes, and the loops under tests/ and build/, would each fail a check if
# they were read.
LAYERED = {
    "app/main.cpp": '#include "verify/run.h"\n#include "console/console.h"\n#include <vector>\n',
    "verify/run.h": '#pragma once\n#include "verify/records.h"\n#include "digest/sha.h"\n#include <udf/mount.h>\n'
                    '// #include "console/console.h"\n',
    "verify/run.cpp": '#include "verify/run.h"\n#include "io/heap.h"\n#include "gtest/gtest.h"\n',
    "verify/records.h": "#pragma once\n",
    "digest/sha.h": "#pragma once\n#include <cstdint>\n",
    "digest/sha.cpp": '#include "sha.h"\n',
    "io/heap.h": "#pragma once\n",
    "io/host_file.h": "#pragma once\n",
    "io/host_posix.cpp": '#include "io/host_file.h"\n#include "io/heap.h"\n#include <unistd.h>\n',
    "io/host_windows.cpp": '#include "io/host_file.h"\n#include <windows.h>\n',
    "console/console.h": "#pragma once\n",
    "console/console.cpp": '#include "console/console.h"\n#include "io/host_file.h"\n',
    "udf/mount.h": "#pragma once\n#include <verify/run.h>\n",
    "udf/mount.cpp": '#include "udf/mount.h"\n#include "io/heap.h"\n',
    "tests/loop_a.h": '#include "tests/loop_b.h"\n',
    "tests/loop_b.h": '#include "tests/loop_a.h"\n#include "verify/run.h"\n',
    "build/gen/one.h": '#include "build/gen/two.h"\n',
    "build/gen/two.h": '#include "build/gen/one.h"\n',
}

# Two folders that use each other through four modules that do not.
CROSSED = {
    "io/a.h": "#pragma once\n",
    "io/a.cpp": '#include "udf/b.h"\n#include "io/a.h"\n',
    "io/d.h": "#pragma once\n",
    "udf/b.h": "#pragma once\n",
    "udf/c.h": "#pragma once\n",
    "udf/c.cpp": '#include "udf/c.h"\n#include "io/d.h"\n',
}

CORE_ALLOWED = "check_layers: verify/ reaches no header of console/ udf/ app/ sources/ reports/"

CASES = [
    {
        "name": "a layered tree with per-OS files, system includes and unread folders",
        "files": LAYERED,
        "status": 0,
        # app/main.cpp, verify/run, verify/records, digest/sha, io/heap, io/host_file, io/host_posix.cpp,
        # io/host_windows.cpp, console/console, udf/mount.
        "expect": ["check_layers: no include loop among 10 modules",
                   "check_layers: no include loop between 6 folders (app console digest io udf verify)",
                   CORE_ALLOWED],
    },
    {
        "name": "two modules of one folder include each other",
        "files": {
            "digest/sha.h": "#pragma once\n",
            "digest/sha.cpp": '#include "digest/sha.h"\n#include "digest/sha_engine.h"\n',
            "digest/sha_engine.h": '#pragma once\n  #  include "sha.h"\n',
            "digest/dispatch.cpp": '#include "digest/sha_engine.h"\n',
        },
        "status": 1,
        "expect": ["check_layers: include loop among 2 modules: digest/sha digest/sha_engine\n"
                   "  digest/sha.cpp:2 -> digest/sha_engine.h\n"
                   "  digest/sha_engine.h:2 -> digest/sha.h\n",
                   "check_layers: no include loop between 1 folders (digest)"],
        "reject": ["dispatch"],
    },
    {
        "name": "two folders include each other, their modules do not",
        "files": CROSSED,
        "status": 1,
        "expect": ["check_layers: no include loop among 4 modules",
                   "check_layers: include loop among 2 folders: io udf\n"
                   "  io/a.cpp:1 -> udf/b.h\n"
                   "  udf/c.cpp:2 -> io/d.h\n"],
    },
    {
        "name": "a per-OS file is not the module of the header it implements",
        "files": {
            # Joined to host_file, host_posix.cpp would close host_file -> utf16 -> host_file.
            "io/host_file.h": "#pragma once\n",
            "io/host_posix.cpp": '#include "io/host_file.h"\n#include "io/utf16.h"\n',
            "io/host_windows.cpp": '#include "io/host_file.h"\n#include "io/utf16.h"\n',
            "io/utf16.h": "#pragma once\n",
            "io/utf16.cpp": '#include "io/utf16.h"\n#include "io/host_file.h"\n',
        },
        "status": 0,
        "expect": ["check_layers: no include loop among 4 modules"],
    },
    {
        "name": "includes in angle brackets are not the project's",
        "files": {
            "digest/a.h": "#pragma once\n#include <digest/b.h>\n",
            "digest/b.h": '#pragma once\n#include "digest/a.h"\n',
            "verify/x.h": "#pragma once\n#include <console/console.h>\n#include <udf/mount.h>\n",
            "console/console.h": "#pragma once\n",
            "udf/mount.h": "#pragma once\n",
        },
        "status": 0,
        "expect": ["check_layers: no include loop among 5 modules", CORE_ALLOWED],
    },
    {
        "name": "the core reaches udf/ through a header of io/",
        "files": {
            "verify/a.h": '#pragma once\n#include "io/b.h"\n',
            "verify/a.cpp": '#include "verify/a.h"\n',
            "io/b.h": '#pragma once\n#include "io/e.h"\n#include "udf/c.h"\n',
            "io/e.h": "#pragma once\n",
            "udf/c.h": '#pragma once\n#include "udf/f.h"\n',
            "udf/f.h": "#pragma once\n",
        },
        "status": 1,
        "expect": ["check_layers: no include loop among 5 modules",
                   "check_layers: verify/ reaches udf/c.h:\n"
                   "  verify/a.h:2 -> io/b.h\n"
                   "  io/b.h:3 -> udf/c.h\n"],
        # The walk stops at the first forbidden header.
        "reject": ["reaches udf/f.h", "reaches no header"],
    },
    {
        "name": "the core reaches console/ through an .inc file by relative paths",
        "files": {
            "verify/table.h": "#pragma once\n",
            "verify/table.cpp": '#include "verify/table.h"\n#include "../digest/words.inc"\n',
            # An .inc is a header: words.cpp and words.inc make one module.
            "digest/words.inc": '#include "../console/console.h"\n',
            "digest/words.cpp": '#include "words.inc"\n',
            "console/console.h": "#pragma once\n",
        },
        "status": 1,
        "expect": ["check_layers: no include loop among 3 modules",
                   "check_layers: verify/ reaches console/console.h:\n"
                   "  verify/table.cpp:2 -> digest/words.inc\n"
                   "  digest/words.inc:1 -> console/console.h\n"],
    },
    {
        "name": "a tree without the core skips its check",
        "files": {"io/heap.h": "#pragma once\n", "udf/mount.cpp": '#include "io/heap.h"\n'},
        "status": 0,
        "expect": ["check_layers: no include loop among 2 modules",
                   "check_layers: no verify/ in this tree; what the core reaches is not checked"],
        "reject": ["reaches no header"],
    },
    {
        "name": "a chosen folder list, core and forbidden folder",
        "files": CROSSED,
        # Only io/ is read: the folder loop goes, and udf/b.h, outside the folders read, is still forbidden.
        "args": ["--core", "io", "--forbid", "udf", "io"],
        "status": 1,
        "expect": ["check_layers: no include loop among 2 modules",
                   "check_layers: no include loop between 1 folders (io)",
                   "check_layers: io/ reaches udf/b.h:\n  io/a.cpp:1 -> udf/b.h\n"],
    },
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as file:
            file.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir")
    parser.parse_known_args()

    bash = shutil.which("bash")
    if not bash:
        print("SKIP: no bash on this machine to run scripts/check_layers.sh")
        return 0

    failures = []
    for case in CASES:
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, case["files"])
            result = subprocess.run([bash, SCRIPT, "--includes-only", "--source", root, *case.get("args", [])],
                                    capture_output=True, text=True)
        output = result.stdout + result.stderr
        problems = []
        if result.returncode != case["status"]:
            problems.append(f"exit status {result.returncode}, expected {case['status']}")
        problems += [f"missing {want!r}" for want in case["expect"] if want not in output]
        problems += [f"unexpected {unwanted!r}" for unwanted in case.get("reject", []) if unwanted in output]
        if problems:
            failures.append(case["name"])
            print(f"FAIL: {case['name']}:")
            for problem in problems:
                print("  " + problem)
            print("  output:\n    " + output.rstrip().replace("\n", "\n    "))
    print(f"{len(CASES)} trees checked; {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
