#!/usr/bin/env python3
"""Mending a copy with the map of what to read again, through the real executable: damaged copies (units altered
and zero-filled, a cut image, a file entry lost) mapped with --mapfile and mended by the real GNU ddrescue from an
intact source, which reads only what the map marks; read errors at chosen bytes of a disc folder and of an image,
raised by a small FUSE view, named at their units and marked in the map; and where a map may go."""
import argparse
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from test_hostile_inputs import SECTOR, UNIT, Image

ARGS = None
TIME_LIMIT = 60  # every run here takes well under a second; only a hung tool or a stalled machine waits so long
MOUNT_WAIT = 10
RULE = "--------------------------------\n"
TIME_LINE = re.compile(r"Time elapsed      : \d+\.\d s\n")
# The expected value and the percentage of a mismatch line, which other tests check.
MISMATCH_TAIL = re.compile(r" \(\d+%\), expected hash=[0-9A-F]{16}$", re.M)
STATUS_LINE = re.compile(r"(0x[0-9A-Fa-f]+) +([?*/\-FGL+]) +([0-9]+)")
AREA_LINE = re.compile(r"(0x[0-9A-Fa-f]+) +(0x[0-9A-Fa-f]+) +([?*/\-+])")
DDRESCUE = shutil.which("ddrescue")
DDRESCUELOG = shutil.which("ddrescuelog")
# fusepy is Debian's python3-fusepy: only Debian's own interpreter imports it, whichever python3 runs this test.
SYSTEM_PYTHON = "/usr/bin/python3"
FUSERMOUNT = shutil.which("fusermount3") or shutil.which("fusermount")

# A read-only view of SOURCE at MOUNTPOINT whose reads fail with EIO wherever they overlap a byte range given for
# a file: RANGES is JSON, {"path/inside/SOURCE": [[first, end], ...]}. Reads go to the file as they come
# (direct_io), so no page cache widens or hides a failure.
FAILING_VIEW = r'''
import errno
import json
import os
import sys

from fusepy import FUSE, FuseOSError, Operations


class FailingView(Operations):
    use_ns = True

    def __init__(self, source, failing):
        self.source = source
        self.failing = failing

    def real(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def getattr(self, path, fh=None):
        st = os.lstat(self.real(path))
        return {"st_mode": st.st_mode, "st_size": st.st_size, "st_nlink": st.st_nlink, "st_uid": st.st_uid,
                "st_gid": st.st_gid, "st_atime": st.st_atime_ns, "st_mtime": st.st_mtime_ns,
                "st_ctime": st.st_ctime_ns}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        return os.open(self.real(path), os.O_RDONLY)

    def read(self, path, size, offset, fh):
        for first, end in self.failing.get(path.lstrip("/"), []):
            if first < offset + size and offset < end:
                raise FuseOSError(errno.EIO)
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)


if __name__ == "__main__":
    source, mountpoint, ranges = sys.argv[1:4]
    FUSE(FailingView(source, json.loads(ranges)), mountpoint, foreground=True, ro=True, direct_io=True)
'''


def run(args, cwd=None):
    """The tool's status, standard output and standard error; a run that does not end fails the test."""
    got = subprocess.run([ARGS.tamsel] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=TIME_LIMIT, cwd=cwd)
    return got.returncode, got.stdout.decode("latin-1"), got.stderr.decode("latin-1")


def text(out):
    """Standard output with the elapsed time made fixed and mismatch lines cut after their offset."""
    return MISMATCH_TAIL.sub("", TIME_LINE.sub("Time elapsed      : T s\n", out))


def summary_text(files, matched, mismatched=0, mismatched_units=0, unreadable_units=0, unverified=0, missing=0):
    lines = RULE + "Content hash      : %s\n" % ("match" if mismatched + unverified + missing == 0 else "mismatch")
    lines += "Total files       : %d\nMatched files     : %d\n" % (files, matched)
    for label, value in (("Mismatched files  ", mismatched), ("Mismatched hashes ", mismatched_units),
                         ("Unreadable units  ", unreadable_units), ("Unverified files  ", unverified),
                         ("Missing files     ", missing)):
        if value:
            lines += "%s: %d\n" % (label, value)
    return lines + "Time elapsed      : T s\n"


def make(root, *options):
    made = subprocess.run([ARGS.sampledisc, root] + list(options), capture_output=True, timeout=TIME_LIMIT)
    assert made.returncode == 0, made.stderr
    return root


def stream(folder, name=""):
    return os.path.join(folder, "BDMV", "STREAM", name)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def digest(path):
    return hashlib.sha256(read_bytes(path)).hexdigest()


def merged(areas):
    """(position, size) areas sorted, with those that touch or overlap made one."""
    out = []
    for position, size in sorted(areas):
        if out and position <= out[-1][0] + out[-1][1]:
            end = max(out[-1][0] + out[-1][1], position + size)
            out[-1] = (out[-1][0], end - out[-1][0])
        else:
            out.append((position, size))
    return out


class DiscImage(Image):
    """The image reader of the hostile-input tests, also through a UDF 2.50 metadata partition: its blocks lie
    in the extents of the metadata file, whose entry the partition map names at 40."""

    def sector_of(self, block):
        meta = next((m for m in self.maps if self.bytes[m] == 2), None)
        if meta is None:
            return self.partition_start + block
        if not hasattr(self, "metadata_extents"):
            entry = self.partition_start + struct.unpack_from("<I", self.bytes, meta + 40)[0]
            self.metadata_extents = [(length & 0x3FFFFFFF, start) for _, length, start in self.entry_ads(entry)
                                     if length & 0x3FFFFFFF]
        at = block * SECTOR
        for length, start in self.metadata_extents:
            if at < length:
                return self.partition_start + start + at // SECTOR
            at -= length
        raise ValueError("block %d lies past the metadata file" % block)

    def file_system_end(self):
        """The byte where the partition ends: its start and length are at 188 of its descriptor."""
        anchor = 256 * SECTOR
        length, location = struct.unpack_from("<II", self.bytes, anchor + 16)
        for s in range(location, location + length // SECTOR):
            if struct.unpack_from("<H", self.bytes, s * SECTOR)[0] == 5:
                start, sectors = struct.unpack_from("<II", self.bytes, s * SECTOR + 188)
                return (start + sectors) * SECTOR
        raise ValueError("no partition descriptor")

    def data_start(self, clip_path):
        """Where a clip's data lies in the image: its first unit's bytes, found once."""
        first = read_bytes(clip_path)[:UNIT]
        at = self.bytes.find(first)
        assert at >= 0 and self.bytes.find(first, at + 1) < 0, clip_path
        return at


class Discs:
    """The discs the tests read, made once: small, each showing one thing."""

    @classmethod
    def make(cls):
        cls.work = tempfile.mkdtemp(prefix="tamsel-repair-")
        w = lambda name: os.path.join(cls.work, name)
        clips = [("00001.m2ts", "12u"), ("00002.m2ts", "8u"), ("00003.m2ts", "9.5u")]
        clips_with = lambda damage: sum((["--clip", "%s:%s%s" % (name, size, damage.get(name, ""))]
                                   for name, size in clips), [])
        cls.intact_image = w("intact.iso")
        cls.intact = make(w("intact"), *clips_with({}), "--udf", "metadata250", cls.intact_image)
        # The same disc, two units of its first clip altered after the table was made.
        cls.damaged_image = w("damaged.iso")
        cls.damaged = make(w("damaged"), *clips_with({"00001.m2ts": ":corrupt=2+7"}), "--udf", "metadata250",
                           cls.damaged_image)
        # The disc the read errors are raised in: a clip of 40 units, and one of 8.5 with unit 6 altered.
        cls.view_source = w("view-source")
        cls.view_disc = make(os.path.join(cls.view_source, "disc"), "--clip", "00001.m2ts:40u",
                             "--clip", "00002.m2ts:8.5u:corrupt=6")
        cls.view_image = os.path.join(cls.view_source, "disc.iso")
        make(cls.view_disc, "--image-only", "--udf", "metadata250", cls.view_image)

    @classmethod
    def remove(cls):
        shutil.rmtree(cls.work, ignore_errors=True)


def setUpModule():
    Discs.make()


def tearDownModule():
    Discs.remove()


class MapChecks(unittest.TestCase, Discs):
    def scratch(self, name):
        """A fresh folder of the test's own under the work folder."""
        path = os.path.join(self.work, "%s-%s" % (self.id().rsplit(".", 1)[-1], name))
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def check_map(self, path, domain, marked, block=SECTOR):
        """A ddrescue mapfile read strictly: comment lines, the current_pos / current_status / current_pass line,
        then `pos size status` lines in hex, sorted and contiguous from 0, neighbours of different status. It
        must cover DOMAIN bytes and mark as non-tried ('?') exactly MARKED, the rest finished ('+'). ddrescuelog
        must read it alike: the blocks it lists as non-tried are those of MARKED."""
        with open(path, "rb") as f:
            lines = f.read().decode("ascii").split("\n")
        self.assertEqual(lines.pop(), "", "a map ends with a line end")
        self.assertTrue(lines[0].startswith("# "), lines[0])
        data = [line for line in lines if not line.startswith("#")]
        status = STATUS_LINE.fullmatch(data[0])
        self.assertIsNotNone(status, data[0])
        areas = []
        at = 0
        for line in data[1:]:
            area = AREA_LINE.fullmatch(line)
            self.assertIsNotNone(area, line)
            position, size, kind = int(area[1], 16), int(area[2], 16), area[3]
            self.assertEqual(position, at, "areas sorted and contiguous: %s" % line)
            self.assertGreater(size, 0, line)
            self.assertIn(kind, "?+", line)
            if areas:
                self.assertNotEqual(areas[-1][2], kind, "neighbours of one status: %s" % line)
            areas.append((position, size, kind))
            at += size
        self.assertLessEqual(int(status[1], 16), at)
        self.assertEqual((at, [(p, s) for p, s, kind in areas if kind == "?"]), (domain, merged(marked)))
        if DDRESCUELOG:
            shown = subprocess.run([DDRESCUELOG, "-t", path], capture_output=True, timeout=TIME_LIMIT)
            self.assertEqual(shown.returncode, 0, shown.stderr)
            listed = subprocess.run([DDRESCUELOG, "-b", str(block), "-l?", path], capture_output=True,
                                    timeout=TIME_LIMIT)
            self.assertEqual(listed.returncode, 0, listed.stderr)
            blocks = []
            for position, size in merged(marked):
                self.assertEqual((position % block, size % block), (0, 0), "the fixture marks whole blocks")
                blocks += range(position // block, (position + size) // block)
            self.assertEqual([int(n) for n in listed.stdout.split()], blocks)


@unittest.skipUnless(DDRESCUE and DDRESCUELOG, "GNU ddrescue is not installed (Debian: gddrescue)")
class Mending(MapChecks):
    """A damaged copy, its map, and ddrescue reading the marked areas from an intact source: afterwards the copy
    is the intact disc byte for byte and verifies, and of the map's domain ddrescue read only what it marks."""

    def ddrescue(self, source, copy, map_path, *options):
        """Runs ddrescue on the map; the areas it read from the source, merged."""
        reads = map_path + ".reads"
        got = subprocess.run([DDRESCUE, "-q"] + list(options) + ["--log-reads=" + reads, source, copy, map_path],
                             capture_output=True, timeout=TIME_LIMIT)
        self.assertEqual(got.returncode, 0, got.stderr)
        spans = []
        with open(reads) as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                position, size, copied, failed = line.split()
                self.assertEqual((copied, failed), (size, "0"), line)
                spans.append((int(position, 16), int(size)))
        # The map ddrescue leaves says the rescue is done.
        done = subprocess.run([DDRESCUELOG, "-D", map_path], capture_output=True, timeout=TIME_LIMIT)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return merged(spans)

    def expect_intact(self, target):
        status, out, err = run(["-q", target])
        self.assertEqual((status, err), (0, ""), out)
        self.assertIn("Content hash      : match\n", out)

    def test_an_image_mended_where_its_map_says(self):
        here = self.scratch("work")
        layout = DiscImage(self.intact_image)
        first, third = (layout.data_start(stream(self.intact, name)) for name in ("00001.m2ts", "00003.m2ts"))
        entry = layout.entry_of("BDMV/STREAM/00002.m2ts")
        end = layout.file_system_end()
        image_size = len(layout.bytes)
        # The file system ends before the reserve anchors at the image's end.
        self.assertLess(end, image_size)

        # The map of an intact image: one finished area over the whole image.
        intact_map = os.path.join(here, "intact.map")
        status, out, err = run(["-q", "--mapfile=" + intact_map, self.intact_image])
        self.assertEqual((status, err), (0, ""), out)
        self.check_map(intact_map, image_size, [])

        # The damaged copy: units 2 and 7 of the first clip altered, its unit 10 zero-filled, the second clip's
        # file entry blanked, and the image cut 1000 bytes into unit 5 of the last clip.
        copy = os.path.join(here, "copy.iso")
        shutil.copy(self.damaged_image, copy)
        cut = third + 5 * UNIT + 1000
        with open(copy, "r+b") as f:
            f.seek(first + 10 * UNIT)
            f.write(bytes(UNIT))
            f.seek(entry * SECTOR)
            f.write(bytes(SECTOR))
            f.truncate(cut)
        held = cut // SECTOR * SECTOR
        marked = [(first + u * UNIT, UNIT) for u in (2, 7, 10)] + [(entry * SECTOR, SECTOR), (held, end - held)]
        map_path = os.path.join(here, "copy.map")
        status, out, err = run(["-nologo", "--mapfile", map_path, copy])
        self.assertEqual((status, err), (3, ""))
        self.assertEqual(text(out), "Image cut short: it holds %d of the %d sectors its file system records\n"
                         "BDMV/STREAM/00002.m2ts: file entry could not be read (sector %d)\n"
                         "00001.m2ts content hash mismatch at offset %d\n" % (held // SECTOR, end // SECTOR, entry,
                                                                              2 * UNIT) +
                         "00001.m2ts content hash mismatch at offset %d\n" % (7 * UNIT) +
                         "00001.m2ts content hash mismatch at offset %d\n" % (10 * UNIT) +
                         "00003.m2ts cannot be read at offset %d (5 hash units)\n" % (5 * UNIT) +
                         "00002.m2ts is missing\n" +
                         summary_text(files=2, matched=0, mismatched=1, mismatched_units=3, unreadable_units=5,
                                      unverified=1, missing=1))
        # The map covers what the file system records and marks exactly the damage, units whole.
        self.check_map(map_path, end, marked)

        reads = self.ddrescue(self.intact_image, copy, map_path, "-b", str(SECTOR))
        # ddrescue reads the marked areas, and past the map's end the rest of the source: the reserve anchors
        # that a cut image lost, which no map of it can know of.
        self.assertEqual(reads, merged(marked + [(end, image_size - end)]))
        self.assertEqual(read_bytes(copy), layout.bytes)
        self.expect_intact(copy)
        # Mended, it maps as the intact image does.
        again = os.path.join(here, "again.map")
        self.assertEqual(run(["-q", "--mapfile=" + again, copy])[0], 0)
        self.check_map(again, image_size, [])

    def test_a_folder_mended_clip_by_clip(self):
        here = self.scratch("work")
        # No map for an intact folder: no clip needs reading again.
        maps = os.path.join(here, "intact-maps")
        status, out, err = run(["-q", "--mapfile=" + maps, self.intact])
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(os.listdir(maps) if os.path.exists(maps) else [], [])

        # Units 2 and 7 of the first clip altered, unit 3 of the second zero-filled; the third intact.
        copy = os.path.join(here, "copy")
        shutil.copytree(self.damaged, copy)
        with open(stream(copy, "00002.m2ts"), "r+b") as f:
            f.seek(3 * UNIT)
            f.write(bytes(UNIT))
        marked = {"00001.m2ts": [(2 * UNIT, UNIT), (7 * UNIT, UNIT)], "00002.m2ts": [(3 * UNIT, UNIT)]}
        maps = os.path.join(here, "maps")
        status, out, err = run(["-nologo", "--mapfile", maps, copy])
        self.assertEqual((status, err), (2, ""))
        self.assertEqual(text(out), "".join("%s content hash mismatch at offset %d\n" % (name, at)
                                            for name in sorted(marked) for at, _ in marked[name]) +
                         "00003.m2ts content hash match\n" +
                         summary_text(files=3, matched=1, mismatched=2, mismatched_units=3))
        self.assertEqual(sorted(os.listdir(maps)), [name + ".map" for name in sorted(marked)])
        for name, areas in marked.items():
            with self.subTest(name):
                map_path = os.path.join(maps, name + ".map")
                size = os.path.getsize(stream(self.intact, name))
                self.check_map(map_path, size, areas, block=512)
                reads = self.ddrescue(stream(self.intact, name), stream(copy, name), map_path)
                self.assertEqual(reads, areas)
        for name in ("00001.m2ts", "00002.m2ts", "00003.m2ts"):
            self.assertEqual(digest(stream(copy, name)), digest(stream(self.intact, name)), name)
        self.expect_intact(copy)


class FailingView:
    """The FUSE view of a folder whose reads fail where asked, served by its own process and always unmounted."""

    @staticmethod
    def unavailable():
        """Why no view can be had here, or None."""
        if not os.path.exists("/dev/fuse"):
            return "no /dev/fuse on this machine"
        if not FUSERMOUNT:
            return "fusermount3 is not installed (Debian: fuse3)"
        if not os.path.exists(SYSTEM_PYTHON):
            return "no %s to run the FUSE view" % SYSTEM_PYTHON
        probe = subprocess.run([SYSTEM_PYTHON, "-c", "import fusepy"], capture_output=True, timeout=TIME_LIMIT)
        if probe.returncode != 0:
            return "%s cannot import fusepy (Debian: python3-fusepy)" % SYSTEM_PYTHON
        return None

    def __init__(self, test, source, mountpoint, failing):
        self.test = test
        self.source = source
        self.mountpoint = mountpoint
        self.failing = failing
        self.server = None

    def __enter__(self):
        """Mounts the view and waits until it is there; the test unmounts it in the end whatever happens."""
        here = os.path.dirname(self.mountpoint)
        helper = os.path.join(here, "failing_view.py")
        with open(helper, "w") as f:
            f.write(FAILING_VIEW)
        os.makedirs(self.mountpoint, exist_ok=True)
        self.log = os.path.join(here, "failing_view.log")
        with open(self.log, "wb") as log:
            self.server = subprocess.Popen([SYSTEM_PYTHON, helper, self.source, self.mountpoint,
                                            json.dumps(self.failing)],
                                           stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        self.test.addCleanup(self.close)
        deadline = time.monotonic() + MOUNT_WAIT
        while not os.path.ismount(self.mountpoint):
            if self.server.poll() is not None:
                self.test.skipTest("the FUSE view could not be mounted: %s" %
                                   read_bytes(self.log).decode(errors="replace").strip())
            if time.monotonic() > deadline:
                self.test.fail("the FUSE view was not mounted within %d s" % MOUNT_WAIT)
            time.sleep(0.02)
        return self.mountpoint

    def __exit__(self, *exception):
        self.close()

    def close(self):
        if os.path.ismount(self.mountpoint):
            unmounted = subprocess.run([FUSERMOUNT, "-u", self.mountpoint], capture_output=True, timeout=MOUNT_WAIT)
            if unmounted.returncode != 0:
                subprocess.run(["umount", "-l", self.mountpoint], capture_output=True, timeout=MOUNT_WAIT)
        if self.server and self.server.returncode is None:
            try:
                self.server.wait(timeout=MOUNT_WAIT)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait(timeout=MOUNT_WAIT)


VIEW_UNAVAILABLE = FailingView.unavailable()

U = UNIT
# The view's disc: 00001.m2ts of 40 units, 00002.m2ts of 8.5 units whose unit 6 mismatches.
SIZES = {"00001.m2ts": 40 * U, "00002.m2ts": 8 * U + U // 2}
MISMATCH = "00002.m2ts content hash mismatch at offset %d\n" % (6 * U)
MATCH = "00001.m2ts content hash match\n"


def unreadable(*offsets):
    return {"reason": "unreadable", "unreadableAt": offsets[0], "unreadableUnits": len(offsets),
            "unreadable": list(offsets)}


READ_ERROR_CASES = [
    # (name, failing bytes of each clip, the lines before the summary,
    #  what the clip objects say of each clip with an unreadable unit, the areas each clip's map marks)
    ("no error", {}, [MATCH, MISMATCH], {}, {"00002.m2ts": [(6 * U, U)]}),
    # Byte 7 of unit 5 and the last byte of unit 30: those two units are named, and none beside them.
    ("two units apart", {"00001.m2ts": [(5 * U + 7, 5 * U + 8), (31 * U - 1, 31 * U)]},
     ["00001.m2ts cannot be read at offset %d\n" % (5 * U), "00001.m2ts cannot be read at offset %d\n" % (30 * U),
      MISMATCH],
     {"00001.m2ts": unreadable(5 * U, 30 * U)},
     {"00001.m2ts": [(5 * U, U), (30 * U, U)], "00002.m2ts": [(6 * U, U)]}),
    ("the first and the last byte", {"00001.m2ts": [(0, 1), (40 * U - 1, 40 * U)]},
     ["00001.m2ts cannot be read at offset 0\n", "00001.m2ts cannot be read at offset %d\n" % (39 * U), MISMATCH],
     {"00001.m2ts": unreadable(0, 39 * U)},
     {"00001.m2ts": [(0, U), (39 * U, U)], "00002.m2ts": [(6 * U, U)]}),
    # From byte 100 of unit 10 to byte 4 of unit 12: one line for the run.
    ("a run of three units", {"00001.m2ts": [(10 * U + 100, 12 * U + 5)]},
     ["00001.m2ts cannot be read at offset %d (3 hash units)\n" % (10 * U), MISMATCH],
     {"00001.m2ts": unreadable(10 * U, 11 * U, 12 * U)},
     {"00001.m2ts": [(10 * U, 3 * U)], "00002.m2ts": [(6 * U, U)]}),
    # The last partial unit has no value and must be readable all the same; the unit that mismatches after an
    # unreadable one is still compared.
    ("the last partial unit, around a mismatch", {"00002.m2ts": [(3 * U, 3 * U + 1), (SIZES["00002.m2ts"] - 1,
                                                                                      SIZES["00002.m2ts"])]},
     [MATCH, "00002.m2ts cannot be read at offset %d\n" % (3 * U), MISMATCH,
      "00002.m2ts cannot be read at offset %d\n" % (8 * U)],
     {"00002.m2ts": unreadable(3 * U, 8 * U)},
     {"00002.m2ts": [(3 * U, U), (6 * U, U), (8 * U, U // 2)]}),
]


@unittest.skipIf(VIEW_UNAVAILABLE, VIEW_UNAVAILABLE)
class ReadErrors(MapChecks):
    """Reads that fail at chosen bytes, of a clip file of a disc folder or of the image that holds the same disc:
    each unit they touch is named at its own offset, the units around it are verified, and the map marks those
    units and no others."""

    def view(self, failing, name="view"):
        """The view of the disc and its image, FAILING ({path in the source: [(first, end)]}) failing: a context
        that gives the mount point."""
        return FailingView(self, self.view_source, os.path.join(self.scratch(name), "mnt"), failing)

    def test_units_that_cannot_be_read(self):
        layout = DiscImage(self.view_image)
        starts = {name: layout.data_start(stream(self.view_disc, name)) for name in SIZES}
        image_size = len(layout.bytes)
        for name, failing, lines, unreadable_fields, marked in READ_ERROR_CASES:
            broken = sum(fields["unreadableUnits"] for fields in unreadable_fields.values())
            expected_text = "".join(lines) + summary_text(
                files=2, matched=1 - ("00001.m2ts" in unreadable_fields), mismatched=1, mismatched_units=1,
                unreadable_units=broken, unverified="00001.m2ts" in unreadable_fields)
            status = 1 + ("00001.m2ts" in unreadable_fields)
            expected_clips = {}
            for clip in SIZES:
                fields = {"result": "mismatched" if clip == "00002.m2ts" else
                          "unverified" if clip in unreadable_fields else "matched"}
                fields.update(unreadable_fields.get(clip, {}))
                if clip == "00002.m2ts":
                    fields["mismatches"] = [6 * U]
                expected_clips[clip] = fields
            views = {
                # (the failing bytes in the view's source, the disc in the view, the maps: name, domain, areas)
                "folder": ({"disc/BDMV/STREAM/" + clip: spans for clip, spans in failing.items()}, "disc",
                           {clip + ".map": (SIZES[clip], areas) for clip, areas in marked.items()}),
                "image": ({"disc.iso": sorted((starts[clip] + first, starts[clip] + end)
                                              for clip, spans in failing.items() for first, end in spans)},
                          "disc.iso",
                          {None: (image_size, [(starts[clip] + at, size) for clip, areas in marked.items()
                                               for at, size in areas])}),
            }
            for kind, (view_failing, disc, maps) in views.items():
                label = "%s-%s" % (name.replace(" ", "-").replace(",", ""), kind)
                with self.subTest(name, view=kind), self.view(view_failing, label) as mountpoint:
                    target = os.path.join(mountpoint, disc)
                    map_path = os.path.join(self.scratch(label + "-maps"), "map")
                    got, out, err = run(["-nologo", "--mapfile=" + map_path, target])
                    self.assertEqual((got, err), (status, ""))
                    self.assertEqual(text(out), expected_text)
                    got, out, err = run(["-j", target])
                    self.assertEqual((got, err), (status, ""))
                    clips = {}
                    for o in (json.loads(line) for line in out.splitlines()):
                        if o["type"] == "clip":
                            fields = {key: o[key] for key in ("result", "reason", "unreadableAt", "unreadableUnits",
                                                              "unreadable") if key in o}
                            if "mismatches" in o:
                                fields["mismatches"] = [m["offset"] for m in o["mismatches"]]
                            clips[o["name"]] = fields
                        elif o["type"] == "summary":
                            self.assertEqual(o["unreadableUnits"], broken)
                    self.assertEqual(clips, expected_clips)
                    if None in maps:
                        self.check_map(map_path, *maps[None])
                        continue
                    self.assertEqual(sorted(os.listdir(map_path)), sorted(maps))
                    for map_name, (domain, areas) in maps.items():
                        self.check_map(os.path.join(map_path, map_name), domain, areas, block=512)

    def test_an_image_structure_that_cannot_be_read(self):
        layout = DiscImage(self.view_image)
        entry = layout.entry_of("BDMV/STREAM/00001.m2ts")
        second = layout.data_start(stream(self.view_disc, "00002.m2ts"))
        map_path = os.path.join(self.scratch("maps"), "disc.map")
        with self.view({"disc.iso": [(entry * SECTOR + 5, entry * SECTOR + 6)]}) as mountpoint:
            status, out, err = run(["-nologo", "--mapfile=" + map_path, os.path.join(mountpoint, "disc.iso")])
        self.assertEqual((status, err), (2, ""))
        self.assertEqual(text(out), "BDMV/STREAM/00001.m2ts: file entry could not be read (sector %d)\n" % entry +
                         MISMATCH + "00001.m2ts is missing\n" +
                         summary_text(files=1, matched=0, mismatched=1, mismatched_units=1, missing=1))
        self.check_map(map_path, len(layout.bytes), [(entry * SECTOR, SECTOR), (second + 6 * U, U)])

    def test_a_content_hash_table_that_cannot_be_read(self):
        """Damage, not a missing table: said with the system's reason, and nothing is verified."""
        maps = os.path.join(self.scratch("maps"), "maps")
        with self.view({"disc/AACS/ContentHash000.tbl": [(0, 1 << 20)]}) as mountpoint:
            disc = os.path.join(mountpoint, "disc")
            status, out, err = run(["-nologo", "--mapfile=" + maps, disc])
            json_run = run(["-j", disc])
        # Nothing was verified, so no map: said, so that a script does not look for one.
        self.assertEqual((status, err),
                         (1, "tamsel: no map written to %s: nothing on the disc could be verified\n" % maps))
        self.assertEqual(out, "AACS/ContentHash000.tbl: content file could not be loaded: Input/output error\n"
                              "Content hash table unusable, unable to verify integrity of M2TS files.\n")
        # No clip file needs reading again.
        self.assertFalse(os.path.exists(maps))
        status, out, err = json_run
        self.assertEqual((status, err), (1, ""))
        self.assertEqual([json.loads(line) for line in out.splitlines()],
                         [{"type": "damage", "what": "content-file-unusable", "path": "AACS/ContentHash000.tbl",
                           "error": "Input/output error"},
                          {"type": "failure", "disc": disc, "reason": "content-unusable"}])


class MapPlace(MapChecks):
    """Where the map goes: never on the disc, beside the given name for each disc of several, and a map that
    cannot be written is said after the verification, which is printed all the same."""

    def test_where_the_map_goes(self):
        here = self.scratch("place")
        image = os.path.join(here, "damaged.iso")
        shutil.copy(self.damaged_image, image)
        folder = os.path.join(here, "damaged")
        shutil.copytree(self.damaged, folder)
        os.symlink("damaged", os.path.join(here, "link"))
        out_dir = os.path.join(here, "out")
        os.makedirs(out_dir)
        gone = os.path.join(here, "no-such-folder")
        matched = lambda *names: "".join("%s content hash match\n" % name for name in names)
        damaged_text = ("".join("00001.m2ts content hash mismatch at offset %d\n" % (u * UNIT) for u in (2, 7)) +
                        matched("00002.m2ts", "00003.m2ts") +
                        summary_text(files=3, matched=2, mismatched=1, mismatched_units=2))
        intact_text = matched("00001.m2ts", "00002.m2ts", "00003.m2ts") + summary_text(files=3, matched=3)
        refused = "tamsel: the map %s would lie on the disc %s; name one elsewhere\n"
        cannot = "tamsel: cannot write the map %s: No such file or directory\n"
        heading = lambda disc: "Verify content hash of %s\n" % disc
        shelf = ("================================\nDiscs             : 3\nIntact discs      : 1\n"
                 "Not intact        : 2\n  %s\n  %s\n" % (image, folder + "/"))
        altered = [(2 * UNIT, UNIT), (7 * UNIT, UNIT)]
        first = DiscImage(image).data_start(stream(self.intact, "00001.m2ts"))
        cases = [
            # (name, arguments after -nologo, status, standard output, standard error,
            #  the maps written: path, and for an image (domain, areas), or for a folder {clip map: (domain, areas)})
            ("the image itself", ["--mapfile=" + image, image], 2, "", refused % (image, image), {}),
            ("inside the disc folder", ["--mapfile", os.path.join(folder, "maps"), folder], 2, "",
             refused % (os.path.join(folder, "maps"), folder), {}),
            ("the disc folder itself", ["--mapfile=" + folder + "/", folder], 2, "",
             refused % (folder + "/", folder), {}),
            ("through a link into the disc", ["--mapfile=" + os.path.join(here, "link", "m"), folder], 2, "",
             refused % (os.path.join(here, "link", "m"), folder), {}),
            # One disc of several would take its map inside itself: nothing is verified.
            ("one disc of several", ["--mapfile=" + os.path.join(folder, "x.map"), self.intact_image, folder], 2, "",
             refused % (os.path.join(folder, "damaged.map"), folder), {}),
            ("a folder that is not there", ["--mapfile=" + os.path.join(gone, "m.map"), image], 1, damaged_text,
             cannot % os.path.join(gone, "m.map"), {}),
            ("an intact disc's map not written", ["--mapfile=" + os.path.join(gone, "m.map"), self.intact_image], 1,
             intact_text, cannot % os.path.join(gone, "m.map"), {}),
            ("a folder's maps in a folder that cannot be made", ["--mapfile=" + os.path.join(gone, "maps"), folder],
             1, damaged_text, cannot % os.path.join(gone, "maps"), {}),
            # Several discs: one map each beside the name given, named after the disc; the name itself unused.
            ("several discs", ["--mapfile=" + os.path.join(out_dir, "given.map"), self.intact_image, image,
                               folder + "/"], 2,
             heading(self.intact_image) + intact_text + heading(image) + damaged_text +
             heading(folder + "/") + damaged_text + shelf, "",
             {os.path.join(out_dir, "intact.iso.map"): (os.path.getsize(self.intact_image), []),
              os.path.join(out_dir, "damaged.iso.map"): (os.path.getsize(image),
                                                         [(first + at, size) for at, size in altered]),
              os.path.join(out_dir, "damaged.map"): {"00001.m2ts.map": (12 * UNIT, altered)}}),
        ]
        image_digest = digest(image)
        tree = lambda: sorted((os.path.relpath(os.path.join(top, n), folder), digest(os.path.join(top, n)))
                              for top, _, names in os.walk(folder) for n in names)
        folder_tree = tree()
        for name, args, status, expected_out, expected_err, maps in cases:
            with self.subTest(name):
                shutil.rmtree(out_dir)
                os.makedirs(out_dir)
                got, out, err = run(["-nologo"] + args)
                self.assertEqual((got, text(out), err), (status, expected_out, expected_err))
                # Nothing on the discs changed, nothing added to them.
                self.assertEqual(digest(image), image_digest)
                self.assertEqual(tree(), folder_tree)
                self.assertEqual(sorted(os.path.join(out_dir, n) for n in os.listdir(out_dir)), sorted(maps))
                for path, expected in maps.items():
                    if isinstance(expected, dict):
                        self.assertEqual(sorted(os.listdir(path)), sorted(expected))
                        for clip_map, (domain, areas) in expected.items():
                            self.check_map(os.path.join(path, clip_map), domain, areas, block=512)
                    else:
                        self.check_map(path, *expected)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tamsel", required=True)
    parser.add_argument("--sampledisc", required=True)
    parser.add_argument("--build-dir")
    ARGS, rest = parser.parse_known_args()
    # Some runs start in a folder of their own.
    ARGS.tamsel = os.path.abspath(ARGS.tamsel)
    ARGS.sampledisc = os.path.abspath(ARGS.sampledisc)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
