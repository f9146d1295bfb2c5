#!/usr/bin/env python3
"""Reading the medium around the file cache, through the real executable: the same report wherever a disc lies
(a disk file system that takes direct reads, tmpfs, ramfs, which refuses them, a FUSE view, a loop device) and
however it is read (the default, -t1, --cache); -v names each clip a refusing file system made the run read
through the cache; and a run leaves a disk's clips out of the page cache, unless --cache asks for the cache."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from test_repair import VIEW_UNAVAILABLE, FailingView

ARGS = None
TIME_LIMIT = 60
TIME_LINE = re.compile(r"Time elapsed      : \d+\.\d s\n")
UNIT = 196608
# Clips of every shape a read has: whole units, a mismatching unit, a tail that ends inside a block.
CLIPS = ["--clip", "00001.m2ts:12u:corrupt=3", "--clip", "00002.m2ts:5.5u", "--clip", "00003.m2ts:7u",
         "--clip", "00004.m2ts:9u", "--clip", "00005.m2ts:%d" % (8 * UNIT + 1234)]
CLIP_NAMES = ["00001.m2ts", "00002.m2ts", "00003.m2ts", "00004.m2ts", "00005.m2ts"]
REFUSED = "%s was read through the file cache: no direct reads (Invalid argument)\n"


def run(args):
    got = subprocess.run([ARGS.tamsel] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=TIME_LIMIT)
    return got.returncode, TIME_LINE.sub("Time elapsed      : T s\n", got.stdout.decode("latin-1")), \
        got.stderr.decode("latin-1")


def file_system(path):
    return subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True).stdout.strip()


def drop_from_cache(paths):
    for path in paths:
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fsync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def resident_bytes(paths):
    got = subprocess.run(["fincore", "--bytes", "--noheadings", "--raw", "-o", "RES"] + paths,
                         capture_output=True, text=True, timeout=TIME_LIMIT)
    assert got.returncode == 0, got.stderr
    return sum(int(line) for line in got.stdout.split())


class Places(unittest.TestCase):
    """One disc, folder and image, copied to each kind of file system the machine offers."""

    @classmethod
    def setUpClass(cls):
        # Under the build folder: a disk file system, where direct reads are taken.
        cls.work = tempfile.mkdtemp(prefix="tamsel-direct-", dir=ARGS.build_dir or None)
        cls.disc = os.path.join(cls.work, "disc")
        cls.image = os.path.join(cls.work, "disc.iso")
        made = subprocess.run([ARGS.sampledisc, cls.disc] + CLIPS + ["--udf", "metadata250", cls.image],
                              capture_output=True, timeout=TIME_LIMIT)
        assert made.returncode == 0, made.stderr
        cls.clips = [os.path.join(cls.disc, "BDMV", "STREAM", name) for name in CLIP_NAMES]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def copy_to(self, folder):
        shutil.copytree(self.disc, os.path.join(folder, "disc"))
        shutil.copy(self.image, os.path.join(folder, "disc.iso"))
        return os.path.join(folder, "disc"), os.path.join(folder, "disc.iso")

    def ramfs(self):
        """A ramfs of the test's own: it refuses direct reads on every system."""
        folder = tempfile.mkdtemp(prefix="tamsel-ramfs-")
        self.addCleanup(shutil.rmtree, folder, True)
        mounted = subprocess.run(["mount", "-t", "ramfs", "ramfs", folder], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("no ramfs can be mounted here: %s" % mounted.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", folder], capture_output=True)
        return folder

    def tmpfs(self):
        if file_system("/dev/shm") != "tmpfs":
            self.skipTest("/dev/shm is no tmpfs here")
        folder = tempfile.mkdtemp(prefix="tamsel-tmpfs-", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def test_the_same_report_wherever_the_disc_lies_and_however_it_is_read(self):
        expected = {}
        for path in (self.disc, self.image):
            status, out, err = run(["-nologo", "--cache", path])
            # The mismatch is there to be reported: the report is not an empty one.
            self.assertEqual((status, err), (1, ""), out)
            self.assertIn("00001.m2ts content hash mismatch at offset %d" % (3 * UNIT), out)
            expected[path] = out
        places = [("disk", lambda: (self.disc, self.image)),
                  ("tmpfs", lambda: self.copy_to(self.tmpfs())),
                  ("ramfs", lambda: self.copy_to(self.ramfs()))]
        if not VIEW_UNAVAILABLE:
            def view():
                here = tempfile.mkdtemp(prefix="tamsel-view-")
                self.addCleanup(shutil.rmtree, here, True)
                mountpoint = FailingView(self, self.work, os.path.join(here, "mnt"), {}).__enter__()
                return os.path.join(mountpoint, "disc"), os.path.join(mountpoint, "disc.iso")
            places.append(("FUSE view", view))
        for place, make in places:
            with self.subTest(place):
                folder, image = make()
                for given, path in ((self.disc, folder), (self.image, image)):
                    for switches in ([], ["-t1"], ["--cache"], ["-t1", "--cache"]):
                        with self.subTest(path=path, switches=switches):
                            self.assertEqual(run(["-nologo"] + switches + [path]), (1, expected[given], ""))

    def test_verbose_says_which_clips_a_refusing_file_system_made_the_run_read_through_the_cache(self):
        folder, image = self.copy_to(self.ramfs())
        refused = [REFUSED % name for name in CLIP_NAMES]
        for path in (folder, image, self.disc):
            for switches in ([], ["--cache"]):
                with self.subTest(path=path, switches=switches):
                    status, out, err = run(["-nologo", "-v"] + switches + [path])
                    self.assertEqual((status, err), (1, ""))
                    said = [line + "\n" for line in out.splitlines() if "file cache" in line]
                    # Only a run that asked for direct reads and was refused says so; a disk takes them.
                    self.assertEqual(said, refused if path != self.disc and not switches else [])
            # Without -v it goes unsaid.
            self.assertNotIn("file cache", run(["-nologo", path])[1])

    def test_an_image_on_a_loop_device_reads_as_the_image_file(self):
        status, expected, err = run(["-nologo", "--cache", self.image])
        self.assertEqual((status, err), (1, ""))
        attached = subprocess.run(["losetup", "--find", "--show", "--read-only", self.image], capture_output=True,
                                  text=True, timeout=TIME_LIMIT)
        if attached.returncode != 0:
            self.skipTest("no loop device can be attached here: %s" % attached.stderr.strip())
        device = attached.stdout.strip()
        self.addCleanup(subprocess.run, ["losetup", "--detach", device], capture_output=True)
        for switches in ([], ["--cache"]):
            with self.subTest(switches=switches):
                self.assertEqual(run(["-nologo"] + switches + [device]), (1, expected, ""))

    @unittest.skipUnless(shutil.which("fincore"), "fincore is not installed (Debian: util-linux)")
    def test_a_run_leaves_a_disks_clips_out_of_the_page_cache_unless_asked(self):
        kind = file_system(self.work)
        if kind in ("tmpfs", "ramfs") or kind.startswith("fuse"):
            self.skipTest("the build folder lies on %s, which keeps no page cache to leave" % kind)
        size = sum(os.path.getsize(p) for p in self.clips)
        for switches, most, least in (([], 0.10, 0.0), (["--cache"], float("inf"), 0.9)):
            with self.subTest(switches=switches):
                drop_from_cache(self.clips)
                # What is left cached before the run: nothing worth counting, or the test says nothing.
                self.assertLess(resident_bytes(self.clips), 0.05 * size)
                status, _, err = run(["-nologo"] + switches + [self.disc])
                self.assertEqual((status, err), (1, ""))
                resident = resident_bytes(self.clips)
                self.assertLessEqual(resident, most * size)
                self.assertGreaterEqual(resident, least * size)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tamsel", required=True)
    parser.add_argument("--sampledisc", required=True)
    parser.add_argument("--build-dir")
    ARGS, rest = parser.parse_known_args()
    ARGS.tamsel = os.path.abspath(ARGS.tamsel)
    ARGS.sampledisc = os.path.abspath(ARGS.sampledisc)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
