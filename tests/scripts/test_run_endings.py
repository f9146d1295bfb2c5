#!/usr/bin/env python3
"""How a run ends when its report cannot be written or the user interrupts it, and what progress lines leave on
a narrow terminal. Runs are started and held at a gate as in test_terminal_output.py, whose helpers these are."""
import argparse
import errno
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import test_terminal_output as terminal
from test_terminal_output import BIG_UNITS, GATE_UNITS, STATUS, UNIT, Run, open_gate, screen, write_zero_disc

ARGS = None
BANNER = "tamsel 1.2 - M2TS content hash verifier"
COLOUR = re.compile(rb"\x1b\[[0-9;]*m")
ERASE = re.compile(rb"\x1b\[K")


def wrapped_screen(data, columns):
    """The rows a terminal COLUMNS wide shows after receiving DATA, trailing blanks dropped. A line longer than the
    width goes on in the next row; as on the usual terminals, the cursor waits at the last column until one more
    character comes, so a line of exactly the width and its line feed take one row."""
    rows = [[]]
    row = col = 0
    text = data.decode("utf-8", "replace")
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\x1b":
            m = re.match(r"\x1b\[([0-9;]*)([A-Za-z])", text[i:])
            if not m or m.group(2) not in "Km":
                raise AssertionError("unexpected escape sequence %r" % text[i:i + 8])
            if m.group(2) == "K":
                del rows[row][col:]
            i += m.end()
            continue
        if c in "\r\n":
            col = 0
            if c == "\n":
                row += 1
        else:
            if col == columns:
                row += 1
                col = 0
            while len(rows) <= row:
                rows.append([])
            line = rows[row]
            line.extend(" " * (col + 1 - len(line)))
            line[col] = c
            col += 1
        while len(rows) <= row:
            rows.append([])
        i += 1
    shown = ["".join(line).rstrip() for line in rows]
    while shown and not shown[-1]:
        shown.pop()
    return shown


class WrappedScreen(unittest.TestCase):
    """The terminal model that the narrow terminal case trusts."""

    def test_rows(self):
        cases = {
            "a line that wraps": (b"abcdefghij\r\n", ["abcde", "fghij"]),
            "a carriage return goes back to the start of the last row only": (b"abcdefg\rXY\r\n", ["abcde", "XY"]),
            "a line of the width and its line feed": (b"abcde\r\nf\r\n", ["abcde", "f"]),
            "erased to the end of the row": (b"abcd\r\x1b[Kxy\r\n", ["xy"]),
        }
        for name, (data, rows) in cases.items():
            with self.subTest(name):
                self.assertEqual(wrapped_screen(data, 5), rows)


class Endings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tamsel-endings-")
        # The gate first: the run is held before its first line. The clip after it is never cut, so a run that
        # went on past a line it could not write would still be hashing it when the case gives up waiting.
        cls.held = os.path.join(cls.work, "held")
        write_zero_disc(cls.held, [("00001.m2ts", GATE_UNITS * UNIT, GATE_UNITS),
                                   ("00002.m2ts", GATE_UNITS * UNIT, GATE_UNITS)])
        # One line first, then the gate.
        cls.big = os.path.join(cls.work, "big")
        write_zero_disc(cls.big, [("00001.m2ts", BIG_UNITS * UNIT, BIG_UNITS),
                                  ("00002.m2ts", GATE_UNITS * UNIT, GATE_UNITS)])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def gate(self, disc):
        path = os.path.join(disc, "BDMV", "STREAM", "00001.m2ts" if disc == self.held else "00002.m2ts")
        os.truncate(path, GATE_UNITS * UNIT)
        return path

    def test_a_report_that_could_not_be_written(self):
        cases = {
            # name: (switches, standard output, standard error, SIGPIPE ignored, the error; None: killed by SIGPIPE)
            # Held at the gate until the status line shows, so that the message must erase it.
            "report to a full disc": (["-j"], "/dev/full", "terminal", False, errno.ENOSPC),
            "text to a full disc": (["-nologo"], "/dev/full", "terminal", False, errno.ENOSPC),
            "report into a pipe nobody reads": (["-j"], "closed", "terminal", True, errno.EPIPE),
            # The banner fails at once.
            "banner to a full disc": ([], "/dev/full", "pipe", False, errno.ENOSPC),
            "banner into a pipe nobody reads": ([], "closed", "pipe", True, errno.EPIPE),
            # Progress lines to a file are pushed through a buffer at a time: its first push fails.
            "progress lines to a full disc": (["-nologo", "-p"], "/dev/full", "pipe", False, errno.ENOSPC),
            # Where SIGPIPE keeps its default, the signal ends the tool, as it ends any program.
            "banner into a pipe nobody reads, SIGPIPE at its default": ([], "closed", "pipe", False, None),
        }
        for name, (switches, stdout, stderr, ignored, error) in cases.items():
            gate = self.gate(self.held)
            kind = "file" if stdout.startswith("/") else stdout
            with self.subTest(name), Run(switches + [self.held], kind, stderr, log=stdout,
                                         sigpipe_ignored=ignored) as run:
                if stderr == "terminal":
                    run.wait_for("stderr", rb"clip 1 of 2")
                    open_gate(gate, run.process)
                status = run.finish()
                err = run.bytes("stderr")
                if error is None:
                    self.assertEqual(status, -signal.SIGPIPE)
                    self.assertEqual(err, b"")
                    continue
                message = "tamsel: write error: " + os.strerror(error)
                self.assertEqual(status, 1)
                if stderr == "terminal":
                    self.assertTrue(STATUS.search(err), err)
                    self.assertEqual(screen(err), [message])
                    self.assertTrue(err.endswith(message.encode() + b"\r\n"), err)
                else:
                    self.assertEqual(err, message.encode() + b"\n")

    def test_interrupted(self):
        match = "00001.m2ts content hash match"
        message = "tamsel: interrupted"
        cases = {
            # name: (switches, standard output, standard error, what shows the run is under way)
            "one terminal, status line": ([], "terminal", "terminal", rb"clip 2 of 2  00002"),
            "one terminal, progress lines": (["-p"], "terminal", "terminal", rb"00002\.m2ts content hash match at"),
            "status line alone on its terminal": (["-j"], "pipe", "terminal", rb"clip 2 of 2  00002"),
            "no terminal": ([], "pipe", "pipe", rb"content hash match\n"),
        }
        for name, (switches, stdout, stderr, under_way) in cases.items():
            self.gate(self.big)
            with self.subTest(name), Run(switches + [self.big], stdout, stderr) as run:
                run.wait_for("stderr" if stderr == "terminal" else "stdout", under_way)
                run.process.send_signal(signal.SIGINT)
                # Killed by the signal it took, as a shell reads it: status 130, and a script that started the
                # tool stops too.
                self.assertEqual(run.finish(), -signal.SIGINT)
                out, err = run.bytes("stdout"), run.bytes("stderr")
                if stdout == "terminal":
                    # The status line or the progress line is gone, and the message stands alone on its line.
                    self.assertEqual(screen(out), [BANNER, match, message])
                    self.assertEqual(COLOUR.findall(out)[-1], b"\x1b[0m")
                    self.assertTrue(out.endswith(message.encode() + b"\r\n"), out[-200:])
                elif stderr == "terminal":
                    self.assertTrue(STATUS.search(err), err)
                    self.assertEqual(screen(err), [message])
                    self.assertTrue(err.endswith(message.encode() + b"\r\n"), err[-200:])
                    self.assertEqual(out.count(b"\n"), 1)
                    self.assertRegex(out, rb'^\{"type":"clip","name":"00001\.m2ts"[^\n]*"result":"matched"\}\n$')
                else:
                    self.assertEqual(out, ("%s\n%s\n" % (BANNER, match)).encode())
                    self.assertEqual(err, (message + "\n").encode())

    def test_progress_lines_on_a_narrow_terminal(self):
        columns = 20
        folder = os.path.join(self.work, "narrow")
        made = subprocess.run([ARGS.sampledisc, folder, "--clip", "00001.m2ts:10u", "--clip", "00002.m2ts:8u"],
                              capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        with Run(["-p", folder], "terminal", "terminal", columns=columns) as run:
            self.assertEqual(run.finish(), 0)
            out = run.bytes("stdout")
        redrawn = 0
        for line in out.split(b"\n"):
            # The terminal sends each line feed as a carriage return and a line feed.
            segments = line[:-1].split(b"\r") if line.endswith(b"\r") else line.split(b"\r")
            for segment in segments[:-1]:
                shown = ERASE.sub(b"", COLOUR.sub(b"", segment)).decode()
                self.assertLess(len(shown), columns, segment)
                redrawn += 1
        self.assertGreaterEqual(redrawn, 18, out)
        elapsed = re.search(rb"Time elapsed      : \d+\.\d s", out)
        self.assertTrue(elapsed, out)
        lines = [BANNER, "00001.m2ts content hash match", "00002.m2ts content hash match",
                 "--------------------------------", "Content hash      : match", "Total files       : 2",
                 "Matched files     : 2", elapsed.group(0).decode()]
        # Every finished line as many rows as its text takes, and no row more.
        rows = [line[i:i + columns].rstrip() for line in lines for i in range(0, len(line), columns)]
        self.assertEqual(wrapped_screen(out, columns), rows)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tamsel", required=True)
    parser.add_argument("--sampledisc", required=True)
    parser.add_argument("--build-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    terminal.ARGS = ARGS
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
