#!/usr/bin/env python3
"""Several discs in one run, the switches scripts pass, and the errors that say why, through the real executable:
a shelf of intact, damaged and failing discs (folders and images) verified one at a time and summed up; the long
options, `--` and usage errors; paths and content files that exist and cannot be read; small clips the table lists,
tables that list no clip, clips that grow while they are read, names in no encoding UDF defines; and names and paths
that try to steer the terminal."""
import argparse
import errno
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import test_terminal_output as terminal
from test_hostile_inputs import SECTOR, Image

ARGS = None
UNIT = 196608
TIME_LIMIT = 60  # every run here takes well under a second; only a hung tool or a stalled machine waits so long
BANNER = "tamsel 1.2 - M2TS content hash verifier\n"
RULE = "--------------------------------\n"
TIME_LINE = re.compile(r"Time elapsed      : \d+\.\d s\n")
ELAPSED = re.compile(r'"elapsedSeconds":\d+\.\d+')
RED = b"\x1b[91m"
RESET = b"\x1b[0m"
ELOOP = os.strerror(errno.ELOOP)
ENOENT = os.strerror(errno.ENOENT)
INSIDE_DISC = "a folder inside a disc; give the disc's root folder, the one that holds AACS and BDMV"


def run(args, cwd=None):
    """The tool's status, standard output and standard error; a run that does not end fails the test."""
    got = subprocess.run([ARGS.tamsel] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=TIME_LIMIT, cwd=cwd)
    return got.returncode, got.stdout, got.stderr


def text(data):
    """Standard output with the elapsed time, the only thing that differs from run to run, made fixed."""
    return ELAPSED.sub('"elapsedSeconds":T', TIME_LINE.sub("Time elapsed      : T s\n", data.decode("latin-1")))


def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    assert len(keys) == len(set(keys)), "a key twice in %r" % keys
    return dict(pairs)


def objects_of(data):
    """Each line of a JSON report parsed on its own, strictly: UTF-8, one object a line, no key given twice."""
    lines = data.decode("utf-8").split("\n")
    assert lines[-1] == "", data[-200:]
    return [json.loads(line, object_pairs_hook=no_duplicates) for line in lines[:-1]]


def timeless(objects):
    for o in objects:
        if o["type"] == "summary":
            assert isinstance(o.pop("elapsedSeconds"), float), o
    return objects


def make(root, *options):
    made = subprocess.run([ARGS.sampledisc, root] + list(options), capture_output=True, timeout=TIME_LIMIT)
    assert made.returncode == 0, made.stderr
    return root


def image_of(folder, layout="metadata250", image=None):
    image = image or folder + ".img"
    make(folder, "--image-only", "--udf", layout, image)
    return image


def stream(folder, name=""):
    return os.path.join(folder, "BDMV", "STREAM", name)


def table_values(folder):
    """Each listed clip's expected unit values, as the disc's content files give them, and the digest."""
    with open(os.path.join(folder, "AACS", "Content000.cer"), "rb") as f:
        certificate = f.read()
    with open(os.path.join(folder, "AACS", "ContentHash000.tbl"), "rb") as f:
        table = f.read()
    count = struct.unpack_from(">H", certificate, 12)[0]
    starts = [struct.unpack_from(">II", table, 12 * i) for i in range(count)]
    values = [table[at:at + 8] for at in range(12 * count, len(table), 8)]
    runs = {}
    for i, (first, number) in enumerate(starts):
        end = starts[i + 1][0] if i + 1 < count else len(values)
        runs[number] = values[first:end]
    return runs, hashlib.sha256 if certificate[0] == 0x10 else hashlib.sha1


def summary(disc, objects, digest="SHA-256"):
    """The summary object the clip and missing objects before it add up to."""
    clips = [o for o in objects if o["type"] == "clip"]
    count = lambda result: sum(1 for o in clips if o["result"] == result)
    out = {"type": "summary", "disc": disc, "digest": digest, "files": len(clips), "matched": count("matched"),
           "mismatched": count("mismatched"), "mismatchedUnits": sum(o.get("mismatchedUnits", 0) for o in clips),
           "unreadableUnits": sum(o.get("unreadableUnits", 0) for o in clips), "unverified": count("unverified"), "missing": sum(1 for o in objects if o["type"] == "missing"),
           "skipped": count("skipped")}
    out["intact"] = out["mismatched"] + out["unverified"] + out["missing"] == 0
    return out


def summary_text(files, matched, mismatched=0, mismatched_units=0, unverified=0, missing=0, skipped=0):
    lines = RULE + "Content hash      : %s\n" % ("match" if mismatched + unverified + missing == 0 else "mismatch")
    lines += "Total files       : %d\nMatched files     : %d\n" % (files, matched)
    for label, value in (("Mismatched files  ", mismatched), ("Mismatched hashes ", mismatched_units),
                         ("Unverified files  ", unverified), ("Missing files     ", missing),
                         ("Skipped files     ", skipped)):
        if value:
            lines += "%s: %d\n" % (label, value)
    return lines + "Time elapsed      : T s\n"


def shelf_text(discs, intact, not_intact):
    lines = "================================\nDiscs             : %d\nIntact discs      : %d\n" % (discs, intact)
    if not_intact:
        lines += "Not intact        : %d\n" % len(not_intact) + "".join("  %s\n" % p for p in not_intact)
    return lines


class Discs:
    """The discs the tests read, made once: small, each showing one thing."""

    @classmethod
    def make(cls):
        cls.work = tempfile.mkdtemp(prefix="tamsel-shelf-")
        w = lambda name: os.path.join(cls.work, name)
        cls.intact = make(w("intact"), "--clip", "00001.m2ts:8u", "--clip", "00002.m2ts:7.5u",
                          "--clip", "00003.m2ts:200000:notable")
        cls.intact_image = image_of(cls.intact)
        # Two units of the first clip mismatch, so that -a shows.
        cls.mismatched = make(w("mismatched"), "--sha1", "--clip", "00001.m2ts:8u:corrupt=2+5",
                              "--clip", "00002.m2ts:8u")
        cls.mismatched_image = image_of(cls.mismatched, "physical102")
        cls.dropped = make(w("dropped"), "--clip", "00001.m2ts:8u", "--clip", "00002.m2ts:8u",
                           "--clip", "00003.m2ts:8u")
        os.remove(stream(cls.dropped, "00002.m2ts"))
        cls.dropped_image = image_of(cls.dropped, "virtual201")
        cls.no_aacs = make(w("no-aacs"), "--no-aacs", "--clip", "00001.m2ts:8u")
        cls.zeros = w("zeros.img")
        with open(cls.zeros, "wb") as f:
            f.write(bytes(1 << 20))
        cls.missing = w("not-there.iso")
        # Every one of 130 listed clips missing: a status of 130 alone, more than 255 for two.
        many = []
        for number in range(1, 131):
            many += ["--clip", "%05d.m2ts:1u" % number]
        cls.many = make(w("many"), "--no-stream", *many)
        cls.many_image = image_of(cls.many)

    @classmethod
    def remove(cls):
        shutil.rmtree(cls.work, ignore_errors=True)


def setUpModule():
    Discs.make()


def tearDownModule():
    Discs.remove()


class Shelf(unittest.TestCase, Discs):
    def test_every_path_is_verified_in_order_and_summed_up(self):
        i, ii, m, mi, d, di = (self.intact, self.intact_image, self.mismatched, self.mismatched_image, self.dropped,
                               self.dropped_image)
        na, z, gone = self.no_aacs, self.zeros, self.missing
        # A run of each disc alone: its status, which the shelf's paths sum up.
        alone = {i: 0, ii: 0, m: 1, mi: 1, d: 1, di: 1, na: 1, z: 1, gone: 1, self.many: 130,
                 self.many_image: 130}
        cases = [
            # (name, switches, paths, status)
            ("intact, damaged and failing", [], [i, m, gone, di, na, ii, z], 5),
            ("the first fails, the rest are read", [], [gone, i], 1),
            ("all intact", [], [i, ii], 0),
            ("verbose: one heading a disc", ["-v"], [i, d, z], 2),
            ("quiet keeps headings and the shelf summary", ["-q"], [mi, i, gone, d], 3),
            ("progress lines", ["-p", "-nologo"], [m, ii], 1),
            ("first mismatch ends a clip", ["-a"], [mi, m], 2),
            ("the same disc twice", ["-q"], [d, d], 2),
            # Each disc's status is 130; the sum keeps the 8 bits a status has.
            ("above 255", ["-q"], [self.many, self.many_image], 255),
        ]
        for name, switches, paths, status in cases:
            with self.subTest(name):
                got, out, err = run(switches + paths)
                self.assertEqual((got, err), (status, b""))
                self.assertEqual(min(sum(alone[p] for p in paths), 255), status)
                expected = "" if {"-q", "-nologo"} & set(switches) else BANNER
                for path in paths:
                    # The disc's block is a run of it alone, after one heading.
                    single, single_out, single_err = run(switches + ["-nologo", path])
                    self.assertEqual((single, single_err), (alone[path], b""))
                    heading = "Verify content hash of %s\n" % path
                    block = text(single_out)
                    if "-v" in switches:
                        self.assertTrue(block.startswith(heading), block)
                        block = block[len(heading):]
                    self.assertNotIn("Verify content hash of", block)
                    expected += heading + block
                not_intact = [p for p in paths if alone[p] != 0]
                expected += shelf_text(len(paths), len(paths) - len(not_intact), not_intact)
                self.assertEqual(text(out), expected)

    def test_json_shelf(self):
        i, m, gone, di, z = self.intact, self.mismatched, self.missing, self.dropped_image, self.zeros
        cases = [
            # (name, paths, status, paths not intact)
            ("intact, damaged and failing", [i, gone, m, di, z], 4, [gone, m, di, z]),
            ("all intact", [i, self.intact_image], 0, []),
            ("above 255", [self.many, self.many_image], 255, [self.many, self.many_image]),
        ]
        for name, paths, status, not_intact in cases:
            with self.subTest(name):
                got, out, err = run(["-j"] + paths)
                self.assertEqual((got, err), (status, b""))
                objects = objects_of(out)
                statuses = 0
                expected = []
                for path in paths:
                    single, single_out, _ = run(["-j", path])
                    statuses += single
                    # Each object of a disc as a run of it alone writes it, and names the disc.
                    for o in timeless(objects_of(single_out)):
                        if o["type"] not in ("summary", "failure"):
                            o = dict([("type", o["type"]), ("disc", path)] + list(o.items())[1:])
                        expected.append(o)
                self.assertEqual(objects[-1], {"type": "shelf", "discs": len(paths), "intact":
                                               len(paths) - len(not_intact), "notIntact": not_intact,
                                               "status": statuses})
                self.assertEqual(min(statuses, 255), status)
                self.assertEqual(timeless(objects[:-1]), expected)
                self.assertTrue(all(o["disc"] in paths for o in objects[:-1]))

    def test_one_path_prints_as_before(self):
        """No heading, no disc in the clip objects, no shelf."""
        got, out, err = run([self.intact])
        self.assertEqual((got, err), (0, b""))
        self.assertEqual(text(out), BANNER + "00001.m2ts content hash match\n00002.m2ts content hash match\n" +
                         summary_text(files=3, matched=2, skipped=1))
        got, out, err = run(["-j", self.dropped])
        self.assertEqual((got, err), (1, b""))
        clips = [{"type": "clip", "name": "%05d.m2ts" % n, "number": n, "size": 8 * UNIT, "wholeUnits": 8,
                  "listedUnits": 8, "result": "matched"} for n in (1, 3)]
        objects = clips + [{"type": "missing", "name": "00002.m2ts", "number": 2}]
        self.assertEqual(timeless(objects_of(out)), objects + [summary(self.dropped, objects)])
        got, out, err = run(["-q", self.missing])
        self.assertEqual((got, err, out.decode()), (1, b"", "Failed to parse UDF file system in %s!\n%s: %s\n" % (
            self.missing, self.missing, ENOENT)))

    def test_not_intact_in_red_on_a_terminal(self):
        with terminal.Run(["-q", self.intact, self.mismatched_image, self.missing], "terminal", "pipe") as tool:
            self.assertEqual(tool.finish(), 2)
            out = tool.bytes("stdout")
        tail = out[out.index(b"================================"):]
        self.assertEqual(tail, b"================================\r\nDiscs             : 3\r\nIntact discs      : 1\r\n" +
                         RED + b"Not intact        : 2\r\n" + RESET +
                         RED + b"  " + self.mismatched_image.encode() + b"\r\n" + RESET +
                         RED + b"  " + self.missing.encode() + b"\r\n" + RESET)
        self.assertEqual(tool.bytes("stderr"), b"")


class Switches(unittest.TestCase, Discs):
    def test_long_options_act_as_the_short_ones(self):
        plain = run([self.mismatched])
        self.assertEqual(plain[0], 1)
        cases = [
            # (long form, short form, whether the output differs from a run without either)
            (["--json"], ["-j"], True),
            (["--quiet"], ["-q"], True),
            (["--verbose"], ["-v"], True),
            (["--progress"], ["-p"], True),
            (["--abort"], ["-a"], True),
            (["--nologo"], ["-nologo"], True),
            (["--quiet", "--abort", "--nologo"], ["-q", "-a", "-nologo"], True),
            (["--threads=1"], ["-t1"], False),
            # The value as the next argument: taken as the count, not as a second disc.
            (["--threads", "3"], ["-t3"], False),
        ]
        for long_form, short_form, differs in cases:
            with self.subTest(long_form):
                got = run(long_form + [self.mismatched])
                short = run(short_form + [self.mismatched])
                self.assertEqual((got[0], got[2]), (1, b""))
                self.assertEqual((got[0], text(got[1]), got[2]), (short[0], text(short[1]), short[2]))
                self.assertEqual(text(got[1]) != text(plain[1]), differs)
                self.assertNotIn(b"Discs             :", got[1])

    def test_double_dash_ends_the_switches(self):
        odd = os.path.join(self.work, "-odd.iso")
        shutil.copy(self.intact_image, odd)
        # Relative names, so that each starts with '-'.
        quiet_intact = summary_text(files=3, matched=2, skipped=1)
        cases = [
            (["-q", "--", "-odd.iso"], 0, quiet_intact),
            # Everything after it is a path, even what reads as a switch.
            (["--", "-odd.iso", "-q"], 1, BANNER + "Verify content hash of -odd.iso\n00001.m2ts content hash match\n"
             "00002.m2ts content hash match\n" + quiet_intact + "Verify content hash of -q\n"
             "Failed to parse UDF file system in -q!\n-q: %s\n" % ENOENT + shelf_text(2, 1, ["-q"])),
            (["-q", "--", "--json"], 1, "Failed to parse UDF file system in --json!\n--json: %s\n" % ENOENT),
        ]
        for args, status, expected in cases:
            with self.subTest(args=args):
                got, out, err = run(args, cwd=self.work)
                self.assertEqual((got, err), (status, b""))
                self.assertEqual(text(out), expected)

    def test_usage_errors(self):
        d = self.intact
        cases = [
            # (arguments, what the first line says)
            (["--foo", d], "unknown option '--foo'"),
            # Found after a disc all the same, before anything is verified.
            ([d, "--foo"], "unknown option '--foo'"),
            (["--json=x", d], "option '--json' takes no value"),
            (["--quiet=", d], "option '--quiet' takes no value"),
            (["--threads=abc", d], "invalid thread count 'abc'"),
            (["--threads=", d], "invalid thread count ''"),
            ([d, "--threads"], "option '--threads' needs a number"),
            (["--threads"], "option '--threads' needs a number"),
            # The next argument is the value, whatever it is.
            (["--threads", d], "invalid thread count '%s'" % d),
            (["-tabc", d], "invalid thread count 'abc'"),
            (["-t-1", d], "invalid thread count '-1'"),
            (["-j", "--threads=1x", d], "invalid thread count '1x'"),
        ]
        for args, what in cases:
            with self.subTest(args=args):
                self.assertEqual(run(args), (2, b"", ("tamsel: %s\nTry 'tamsel --help' for more information.\n" %
                                                      what).encode()))

    def test_help_ends_at_once(self):
        usage = run(["--help"])
        self.assertEqual((usage[0], usage[2]), (0, b""))
        self.assertTrue(usage[1].startswith(b"tamsel - Verify the integrity of M2TS files\nUsage:\n"), usage[1])
        for args in (["-h", "--foo", self.missing], ["--help", "--threads"], ["-j", "--help", self.intact],
                     [self.intact, "-h", "-tabc"]):
            with self.subTest(args=args):
                self.assertEqual(run(args), usage)


class Reasons(unittest.TestCase, Discs):
    """Failures and damage through the text (after -nologo) and the JSON report: status, every line, every object."""

    def check(self, target, status, expected_text, expected_objects):
        got, out, err = run(["-nologo", target])
        self.assertEqual((got, err), (status, b""))
        self.assertEqual(text(out), expected_text)
        got, out, err = run(["-j", target])
        self.assertEqual((got, err), (status, b""))
        self.assertEqual(timeless(objects_of(out)), expected_objects)

    def loop(self, path):
        """PATH made a symbolic link to itself: there, and never readable, even by root."""
        if os.path.isdir(path):
            shutil.rmtree(path)
        else:
            os.remove(path)
        os.symlink(os.path.basename(path), path)

    def copy(self, name, of=None):
        folder = os.path.join(self.work, name)
        shutil.copytree(of or self.intact, folder, symlinks=True)
        return folder

    def test_failures_say_why(self):
        table_loop = self.copy("table-loop")
        self.loop(os.path.join(table_loop, "AACS", "ContentHash000.tbl"))
        aacs_loop = self.copy("aacs-loop")
        self.loop(os.path.join(aacs_loop, "AACS"))
        no_clip = make(os.path.join(self.work, "no-clip"), "--clip", "00001.m2ts:8u")
        # A certificate of no clip and no unit, and a table that holds nothing but 16 zero bytes.
        with open(os.path.join(no_clip, "AACS", "Content000.cer"), "r+b") as f:
            certificate = bytearray(f.read())
            struct.pack_into(">I", certificate, 2, 0)
            struct.pack_into(">IH", certificate, 8, 0, 0)
            f.seek(0)
            f.write(certificate)
        with open(os.path.join(no_clip, "AACS", "ContentHash000.tbl"), "wb") as f:
            f.write(bytes(16))
        no_clip_image = image_of(no_clip)
        no_clip_file = self.copy("no-clip-file", no_clip)
        os.remove(stream(no_clip_file, "00001.m2ts"))
        no_clip_file_image = image_of(no_clip_file)

        not_mounted = "Failed to parse UDF file system in %s!\n%s: %s\n"
        no_aacs = "AACS directory not present, abort!\n%s: %s\n"
        unusable = ("AACS/ContentHash000.tbl: content file could not be loaded: %s\n"
                    "Content hash table unusable, unable to verify integrity of M2TS files.\n" % ELOOP)
        lists_none = "Content hash table lists no clip, unable to verify integrity of M2TS files.\n"
        failure = lambda disc, reason, **more: dict({"type": "failure", "disc": disc, "reason": reason}, **more)
        cases = [
            # (name, path, text, objects); the status is 1: nothing could be verified
            ("missing", self.missing, not_mounted % (self.missing, self.missing, ENOENT),
             [failure(self.missing, "not-mounted", error=ENOENT)]),
            ("empty path", "", not_mounted % ("", "", ENOENT), [failure("", "not-mounted", error=ENOENT)]),
            ("no volume", self.zeros, "Failed to parse UDF file system in %s!\n" % self.zeros,
             [failure(self.zeros, "not-mounted")]),
            ("content hash table a link loop", table_loop, unusable,
             [{"type": "damage", "what": "content-file-unusable", "path": "AACS/ContentHash000.tbl", "error": ELOOP},
              failure(table_loop, "content-unusable")]),
            ("content folder a link loop", aacs_loop, no_aacs % (aacs_loop, ELOOP),
             [failure(aacs_loop, "no-content-folder", error=ELOOP)]),
            ("no clip listed", no_clip, lists_none, [failure(no_clip, "no-clip-listed")]),
            ("no clip listed, image", no_clip_image, lists_none, [failure(no_clip_image, "no-clip-listed")]),
            ("no clip listed, no clip", no_clip_file, lists_none, [failure(no_clip_file, "no-clip-listed")]),
            ("no clip listed, no clip, image", no_clip_file_image, lists_none,
             [failure(no_clip_file_image, "no-clip-listed")]),
        ]
        # A folder inside a disc, however it is written.
        for inside in ("BDMV", "BDMV/", "BDMV/STREAM", "BDMV/STREAM/"):
            path = os.path.join(self.intact, inside)
            cases.append(("inside the disc: " + inside, path, no_aacs % (path, INSIDE_DISC),
                          [failure(path, "no-content-folder", error=INSIDE_DISC)]))
        for name, path, expected_text, objects in cases:
            with self.subTest(name):
                self.check(path, 1, expected_text, objects)

    def test_stream_folder_a_link_loop(self):
        folder = self.copy("stream-loop", self.dropped)
        self.loop(stream(folder).rstrip("/"))
        missing = [{"type": "missing", "name": "%05d.m2ts" % n, "number": n} for n in (1, 2, 3)]
        objects = [{"type": "damage", "what": "folder-unreadable", "path": "BDMV/STREAM/", "error": ELOOP}] + missing
        self.check(folder, 3, "BDMV/STREAM/: folder could not be read: %s\n" % ELOOP +
                   "00001.m2ts is missing\n00002.m2ts is missing\n00003.m2ts is missing\n" +
                   summary_text(files=0, matched=0, missing=3), objects + [summary(folder, objects)])

    def test_small_clips_the_table_lists_are_verified(self):
        folder = make(os.path.join(self.work, "small"), "--clip", "00001.m2ts:3.5u:corrupt=0",
                      "--clip", "00002.m2ts:2u", "--clip", "00003.m2ts:5u:notable", "--clip", "00004.m2ts:1u",
                      "--clip", "00005.m2ts:8u")
        # One byte of the second clip's second unit changed after the table was made.
        with open(stream(folder, "00002.m2ts"), "r+b") as f:
            f.seek(UNIT + 5)
            byte = f.read(1)
            f.seek(UNIT + 5)
            f.write(bytes([byte[0] ^ 0x40]))
        runs, digest = table_values(folder)
        self.assertEqual(sorted(runs), [1, 2, 4, 5])

        def clip(number, units, size=None, mismatched=()):
            with open(stream(folder, "%05d.m2ts" % number), "rb") as f:
                data = f.read()
            listed = len(runs.get(number, []))
            out = {"type": "clip", "name": "%05d.m2ts" % number, "number": number, "size": len(data),
                   "wholeUnits": units, "listedUnits": listed,
                   "result": "skipped" if not listed else "mismatched" if mismatched else "matched"}
            if mismatched:
                out["mismatchedUnits"] = len(mismatched)
                out["mismatches"] = [{"offset": u * UNIT, "expected": runs[number][u].hex().upper(),
                                      "actual": digest(data[u * UNIT:(u + 1) * UNIT]).digest()[-8:].hex().upper()}
                                     for u in mismatched]
            return out

        objects = [clip(1, 3, mismatched=[0]), clip(2, 2, mismatched=[1]), clip(3, 5), clip(4, 1), clip(5, 8)]
        expected_text = ("00001.m2ts content hash mismatch at offset 0 (0%%), expected hash=%s\n"
                         "00002.m2ts content hash mismatch at offset %d (50%%), expected hash=%s\n"
                         "00004.m2ts content hash match\n00005.m2ts content hash match\n" %
                         (runs[1][0].hex().upper(), UNIT, runs[2][1].hex().upper()) +
                         summary_text(files=5, matched=2, mismatched=2, mismatched_units=2, skipped=1))
        for target in (folder, image_of(folder, "physical102")):
            with self.subTest(target=os.path.basename(target)):
                self.check(target, 2, expected_text, objects + [summary(target, objects)])
                # The clip the table leaves out is skipped, and says so with -v.
                self.assertIn(b"00003.m2ts was skipped due to no content hash\n", run(["-v", target])[1])

    def test_a_clip_that_grows_while_it_is_read(self):
        """The second clip grows once the first is reported: it was listed before, and it is far from read."""
        folder = os.path.join(self.work, "growing")
        units = 2000  # 393 MB of zeros (sparse): read for a good while after the first line
        terminal.write_zero_disc(folder, [("00001.m2ts", 8 * UNIT, 8), ("00002.m2ts", units * UNIT, units)])
        growing = stream(folder, "00002.m2ts")
        first = {"type": "clip", "name": "00001.m2ts", "number": 1, "size": 8 * UNIT, "wholeUnits": 8,
                 "listedUnits": 8, "result": "matched"}
        second = {"type": "clip", "name": "00002.m2ts", "number": 2, "size": units * UNIT, "wholeUnits": units,
                  "listedUnits": units, "result": "unverified", "reason": "size-changed"}
        cases = [
            (["-nologo"], lambda out: self.assertEqual(text(out), "00001.m2ts content hash match\n"
                                                       "00002.m2ts changed size while it was read\n" +
                                                       summary_text(files=2, matched=1, unverified=1))),
            (["-j"], lambda out: self.assertEqual(timeless(objects_of(out)),
                                                  [first, second, summary(folder, [first, second])])),
        ]
        for switches, check in cases:
            with self.subTest(switches=switches):
                os.truncate(growing, units * UNIT)
                tool = subprocess.Popen([ARGS.tamsel] + switches + [folder], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    line = tool.stdout.readline()
                    self.assertIn(b"00001.m2ts", line)
                    # The line comes as it is printed, so the run is still reading the second clip.
                    self.assertIsNone(tool.poll(), "the run ended before the clip could grow")
                    with open(growing, "ab") as f:
                        f.write(b"\x47" * 188)
                    rest, err = tool.communicate(timeout=TIME_LIMIT)
                finally:
                    if tool.poll() is None:
                        tool.kill()
                        tool.wait()
                self.assertEqual((tool.returncode, err), (1, b""))
                check(line + rest)

    def test_a_name_in_no_encoding(self):
        """A clip name whose compression ID is neither 8 nor 16 is named as damage where it lies, and its clip is
        not taken. Many names before the clips put them in a later sector of the folder than its first."""
        folder = make(os.path.join(self.work, "encoding"), "--clip", "00001.m2ts:8u", "--clip", "00002.m2ts:8u")
        for n in range(80):
            with open(stream(folder, "00000pad%03d.txt" % n), "wb") as f:
                f.write(b"x")
        image = image_of(folder, "physical102")
        for compression_id in (0, 9, 128):
            with self.subTest(compression_id=compression_id):
                patched = Image(image)
                directory = patched.entry_of("BDMV/STREAM")
                first_sector = patched.fids(directory)[0][0] // SECTOR
                at, _ = patched.child(directory, "00001.m2ts")
                sector = at // SECTOR
                self.assertGreater(sector, first_sector)
                liu = struct.unpack_from("<H", patched.bytes, at + 36)[0]
                self.assertEqual(patched.bytes[at + 38 + liu], 8)
                patched.bytes[at + 38 + liu] = compression_id
                path = os.path.join(self.work, "encoding-%d.img" % compression_id)
                patched.save(path)
                second = {"type": "clip", "name": "00002.m2ts", "number": 2, "size": 8 * UNIT, "wholeUnits": 8,
                          "listedUnits": 8, "result": "matched"}
                missing = {"type": "missing", "name": "00001.m2ts", "number": 1}
                objects = [{"type": "damage", "what": "name-unreadable", "path": "BDMV/STREAM/", "sector": sector},
                           second, missing]
                self.check(path, 1, "BDMV/STREAM/: a file name in no encoding UDF defines (sector %d)\n" % sector +
                           "00002.m2ts content hash match\n00001.m2ts is missing\n" +
                           summary_text(files=1, matched=1, missing=1), objects + [summary(path, objects)])


class NothingRaw(unittest.TestCase, Discs):
    """Bytes that would steer a terminal never reach it: paths and names are shown escaped."""

    EVIL = "evil\x1b]2;pwned\x07.img"
    SHOWN = "evil\\x1B]2;pwned\\x07.img"

    def test_a_path_that_retitles_the_terminal(self):
        here = os.path.join(self.work, "evil")
        os.makedirs(here, exist_ok=True)
        shutil.copy(self.intact_image, os.path.join(here, self.EVIL))
        empty = os.path.join(self.work, "no-evil")
        os.makedirs(empty, exist_ok=True)
        elsewhere = os.path.join("..", "no-evil", self.EVIL)
        shown_elsewhere = os.path.join("..", "no-evil", self.SHOWN)
        not_mounted = "Failed to parse UDF file system in %s!\n%s: %s\n"
        cases = [
            # (folder the run starts in, arguments, status, text; None: only what each line settles on is checked)
            (empty, ["-nologo", self.EVIL], 1, not_mounted % (self.SHOWN, self.SHOWN, ENOENT)),
            (here, ["-nologo", "-v", self.EVIL], 0, None),
            (here, ["-nologo", "-p", self.EVIL], 0, None),
            (here, ["-q", self.EVIL, elsewhere], 1,
             "Verify content hash of %s\n" % self.SHOWN + summary_text(files=3, matched=2, skipped=1) +
             "Verify content hash of %s\n" % shown_elsewhere +
             not_mounted % (shown_elsewhere, shown_elsewhere, ENOENT) + shelf_text(2, 1, [shown_elsewhere])),
        ]
        for cwd, args, status, expected in cases:
            with self.subTest(args=args, exists=cwd == here):
                got, out, err = run(args, cwd=cwd)
                self.assertEqual((got, err), (status, b""))
                self.assertNotIn(b"\x1b", out)
                self.assertNotIn(b"\x07", out)
                if expected is not None:
                    self.assertEqual(text(out), expected)
                    continue
                # Progress lines overwritten, and the padding of the lines that end them dropped.
                settled = [line.split(b"\r")[-1].rstrip() for line in out.split(b"\n")]
                self.assertIn(b"00001.m2ts content hash match", settled)
                self.assertIn(b"00002.m2ts content hash match", settled)
                if "-v" in args:
                    self.assertEqual(settled[0], b"Verify content hash of " + self.SHOWN.encode())
        # The report gives each path as it is, its control characters escaped as JSON escapes them.
        got, out, err = run(["-j", self.EVIL, elsewhere], cwd=here)
        self.assertEqual((got, err), (1, b""))
        self.assertNotIn(b"\x1b", out)
        self.assertNotIn(b"\x07", out)
        self.assertTrue(out.endswith(b'"notIntact":["../no-evil/evil\\u001b]2;pwned\\u0007.img"],"status":1}\n'), out)
        objects = objects_of(out)
        self.assertEqual(objects[-2], {"type": "failure", "disc": elsewhere, "reason": "not-mounted", "error": ENOENT})
        self.assertEqual({o["disc"] for o in objects[:-2]}, {self.EVIL})

    def test_a_c1_control_in_a_clip_name(self):
        # Five bytes before ".m2ts", as the folder's wildcard takes them; the last two are U+009B, the C1 control
        # that starts a control sequence as ESC [ does.
        name = "000\u009b.m2ts"
        folder = make(os.path.join(self.work, "c1"), "--clip", name + ":8u:corrupt=3", "--clip", "00002.m2ts:8u")
        self.assertIn(b"000\xc2\x9b.m2ts", os.listdir(stream(folder).encode()))
        shown = b"000\\xC2\\x9B.m2ts"
        for args in ([], ["-v"], ["-p"], ["-a"]):
            with self.subTest(args=args):
                got, out, err = run(["-nologo"] + args + [folder])
                self.assertEqual((got, err), (1, b""))
                self.assertNotIn(b"\x9b", out)
                self.assertNotIn(b"\x1b", out)
                self.assertIn(shown + b" content hash mismatch", out)
        got, out, err = run(["-j", folder])
        self.assertEqual((got, err), (1, b""))
        self.assertIn(b'"name":"000\\u009b.m2ts"', out)
        clip = objects_of(out)[1]
        self.assertEqual((clip["name"], clip["number"], clip["result"]), (name, 0, "mismatched"))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tamsel", required=True)
    parser.add_argument("--sampledisc", required=True)
    parser.add_argument("--build-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    # Some runs start in a folder of their own.
    ARGS.tamsel = os.path.abspath(ARGS.tamsel)
    ARGS.sampledisc = os.path.abspath(ARGS.sampledisc)
    terminal.ARGS = ARGS
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
