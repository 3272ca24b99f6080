"""End-to-end tests of quarlix-mount: each case mounts an archive for real
(in the foreground, as a child process), reads through the mount and
unmounts it. Exits with 77 (skipped) where this machine cannot mount.

usage: mount_test.py QUARLIX QUARLIX_MOUNT
"""
import errno
import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import test_files  # noqa: E402
from test_files import pattern, write  # noqa: E402

QUARLIX = None
MOUNT = None
MAGIC = b"Refractor2 FinkelArchive 1.0"


def mount_points():
    """The mount points of the mount table, as paths."""
    with open("/proc/self/mounts") as mounts:
        # Spaces and other separators in a path are written as \ooo.
        return [re.sub(r"\\([0-7]{3})", lambda code: chr(int(code.group(1), 8)), line.split()[1])
                for line in mounts]


def is_mounted(path):
    return os.path.realpath(path) in mount_points()


def mounted_below(folder):
    """The mount points at or below folder, the deepest first."""
    folder = os.path.realpath(folder)
    found = [point for point in mount_points()
             if point == folder or point.startswith(folder + os.sep)]
    return sorted(found, key=len, reverse=True)


def unmount(point):
    """Unmounts point as the tests do, lazily if that fails; the messages of
    fusermount3 when it stays mounted, else ""."""
    messages = ""
    for options in ("-u", "-uz"):
        if not is_mounted(point):
            return ""
        result = subprocess.run(["fusermount3", options, point], capture_output=True, text=True)
        messages += result.stderr
    return messages.strip() if is_mounted(point) else ""


def plain_archive(path, entries):
    """Writes an archive of type 0 (stored as they are) from (name, bytes)
    pairs, so that names no writer accepts can be tried."""
    body = bytearray(MAGIC + bytes(4) + bytes(8))
    records = []
    for name, data in entries:
        offset = len(body)
        body += data + bytes(-len(data) % 8)
        records.append((name, len(data), offset))
    directory = len(body)
    body += struct.pack("<I", len(records))
    for name, size, offset in records:
        body += struct.pack("<I", len(name)) + name
        body += struct.pack("<IIII", size, size, offset, 1) + bytes(8)
    body += bytes(4)
    body[32:40] = struct.pack("<II", directory, 0)
    write(path, bytes(body))


def entry_offsets(path):
    """{name: (CSize, DataOffset)} of an archive's directory."""
    with open(path, "rb") as f:
        return test_files.entry_offsets(f.read())


def damage(path, name):
    """Flips bytes in the middle of an entry's stored data."""
    c_size, offset = entry_offsets(path)[name]
    with open(path, "r+b") as f:
        f.seek(offset + c_size // 2)
        chunk = f.read(16)
        f.seek(offset + c_size // 2)
        f.write(bytes(b ^ 0x5A for b in chunk))


def lengthen(path, name):
    """Makes an entry declare 1000 bytes more than its data inflates to."""
    with open(path, "rb") as f:
        u_size_at = dict(test_files.directory_records(f.read()))[name] + 4
    with open(path, "r+b") as f:
        f.seek(u_size_at)
        (u_size,) = struct.unpack("<I", f.read(4))
        f.seek(u_size_at)
        f.write(struct.pack("<I", u_size + 1000))


class Mount:
    """quarlix-mount running in the foreground on a fresh mount point."""

    def __init__(self, archive, mount_point, *options):
        self.point = mount_point
        os.makedirs(mount_point, exist_ok=True)
        self.stderr = open(mount_point + ".stderr", "w+")
        self.process = subprocess.Popen([MOUNT, "-f", *options, archive, mount_point],
                                        stderr=self.stderr)
        deadline = time.monotonic() + 20
        while not is_mounted(mount_point):
            if self.process.poll() is not None or time.monotonic() > deadline:
                # Nothing may mount after the test has given up on it.
                self.process.kill()
                self.process.wait()
                unmount(mount_point)
                errors = self.errors()
                self.stderr.close()
                raise AssertionError("not mounted: " + errors)
            time.sleep(0.02)

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read()

    def unmount(self):
        """Unmounts; returns the exit code of quarlix-mount. Raises if the
        mount or the program outlives it; the program is then killed and the
        mount, where it can be, taken away lazily."""
        refused = ""
        if self.process.poll() is None and is_mounted(self.point):
            result = subprocess.run(["fusermount3", "-u", self.point], capture_output=True,
                                    text=True)
            refused = result.stderr.strip() if result.returncode else ""
        try:
            code = self.process.wait(timeout=5 if refused else 20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            left = unmount(self.point)
            raise AssertionError("quarlix-mount did not end at the unmount (%s)%s" % (
                refused or "fusermount3 -u succeeded",
                "; still mounted: " + left if left else ""))
        if is_mounted(self.point):
            left = unmount(self.point)
            if left:
                raise AssertionError("still mounted after quarlix-mount ended: " + left)
        return code


class MountTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quarlix-mount-test-")
        self.mounts = []

    def tearDown(self):
        failures = []
        for mount in self.mounts:
            try:
                mount.unmount()
            except AssertionError as failure:
                failures.append(str(failure))
            mount.stderr.close()
        # Whatever else a failed case mounted (a background mount of its own,
        # a refusal that mounted after all) goes too.
        for point in mounted_below(self.folder):
            left = unmount(point)
            failures.append("%s was left mounted%s" % (point, ": " + left if left else ""))
        shutil.rmtree(self.folder, ignore_errors=True)
        if failures:
            self.fail("; ".join(failures))

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def mount(self, archive, *options):
        mount = Mount(archive, self.path("mnt%d" % len(self.mounts)), *options)
        self.mounts.append(mount)
        return mount

    def create(self, name, tree):
        """Makes tree (relative path: bytes) under src/NAME and an archive of
        it, with names beginning NAME/, as quarlix -c does."""
        for relative, data in tree.items():
            write(self.path("src", name, relative), data)
        archive = self.path(name + ".qlx")
        subprocess.run([QUARLIX, "-c", archive, name], cwd=self.path("src"), check=True,
                       stdout=subprocess.DEVNULL)
        return archive

    def test_tree_and_every_byte_match_the_source(self):
        tree = {
            "a.txt": b"hello\n",
            "empty": b"",
            "sub/b.bin": pattern(70000, 1),
            "sub/deeper/still/c.txt": b"nested\n" * 100,
            "sub/deeper/large.bin": pattern(3 << 20, 2),
            "other/d.txt": b"d",
        }
        archive = self.create("data", tree)
        for cache in ("256", "1", "0"):
            with self.subTest(cache_mb=cache):
                mount = self.mount(archive, "--cache-mb", cache)
                result = subprocess.run(["diff", "-r", self.path("src"), mount.point],
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(mount.errors(), "")

        mount = self.mounts[0]
        archive_time = os.stat(archive).st_mtime_ns
        for relative, folder in [("data", True), ("data/sub/deeper", True),
                                 ("data/empty", False), ("data/sub/deeper/large.bin", False)]:
            status = os.stat(os.path.join(mount.point, relative))
            self.assertEqual(status.st_mode & 0o7777, 0o555 if folder else 0o444, relative)
            self.assertEqual((status.st_uid, status.st_gid), (os.getuid(), os.getgid()))
            self.assertEqual(status.st_mtime_ns, archive_time, relative)
        self.assertEqual(os.stat(os.path.join(mount.point, "data/sub/deeper/large.bin")).st_size,
                         3 << 20)
        with self.assertRaises(OSError) as raised:
            open(os.path.join(mount.point, "data/a.txt"), "r+b")
        self.assertIn(raised.exception.errno, (errno.EROFS, errno.EACCES))

    def test_a_folder_larger_than_one_listing_lists_every_name_once(self):
        # Listed over several calls, each from where the last stopped; files
        # read first, so that listings give the names' attributes as well.
        names = ["file-with-a-long-name-%04d.txt" % number for number in range(1500)]
        archive = self.create("big", {name: name.encode() for name in names})
        mount = self.mount(archive)
        folder = os.path.join(mount.point, "big")
        for listing in range(2):
            self.assertEqual(sorted(os.listdir(folder)), names, listing)
            with open(os.path.join(folder, names[listing]), "rb") as f:
                self.assertEqual(f.read(), names[listing].encode())
        self.assertEqual([entry.stat().st_size for entry in os.scandir(folder)],
                         [len(names[0])] * len(names))

    def test_names_placed_as_extraction_places_them(self):
        archive = self.path("names.qlx")
        plain_archive(archive, [
            (b"dup.txt", b"first"),
            (b"/rooted/r.txt", b"rooted"),
            (b"x/../../evil.txt", b"evil"),
            (b"a//b/./c.txt", b"c"),
            (b"", b"nameless"),
            (b"dup.txt", b"second wins"),
            (b"a/b", b"a folder already"),
            (b"C:\\drive.txt", b"drive"),
            (b"t/", b"a folder's name"),
        ])
        mount = self.mount(archive)
        found = {}
        for root, _, files in os.walk(mount.point):
            for name in files:
                full = os.path.join(root, name)
                with open(full, "rb") as f:
                    found[os.path.relpath(full, mount.point)] = f.read()
        self.assertEqual(found, {
            "dup.txt": b"second wins",
            "rooted/r.txt": b"rooted",
            "a/b/c.txt": b"c",
            "drive.txt": b"drive",
        })
        self.assertFalse(os.path.exists(self.path("evil.txt")))
        self.assertEqual(mount.errors().splitlines(), [
            "quarlix-mount: left out 'x/../../evil.txt': its name climbs out with '..'",
            "quarlix-mount: left out '': its name is empty",
            "quarlix-mount: left out 'a/b': a file and a folder would share a path",
            "quarlix-mount: left out 't/': its name ends in '/', which names a folder, not a file",
        ])

    def test_damaged_entry_gives_eio_while_the_others_read(self):
        tree = {"ok.txt": b"fine\n" * 50, "small.bin": pattern(40000, 3),
                "big.bin": pattern(3 << 20, 4), "big_ok.bin": pattern(2 << 20, 5),
                "short.bin": pattern(40000, 10), "big_short.bin": pattern(3 << 20, 11)}
        archive = self.create("d", tree)
        damaged = "The archive is damaged or the key is wrong."
        short = "It holds fewer bytes than its size."
        # Cached (small) and streamed (larger than the cache) entries alike.
        spoiled = [("small.bin", damage, damaged), ("big.bin", damage, damaged),
                   ("short.bin", lengthen, short), ("big_short.bin", lengthen, short)]
        for name, spoil, _ in spoiled:
            spoil(archive, "d/" + name)
        mount = self.mount(archive, "--cache-mb", "1")
        for name, _, _ in spoiled:
            for _ in range(2):
                with self.assertRaises(OSError) as raised, \
                        open(os.path.join(mount.point, "d", name), "rb") as f:
                    f.read()
                self.assertEqual(raised.exception.errno, errno.EIO, name)
        for name in ("ok.txt", "big_ok.bin"):
            with open(os.path.join(mount.point, "d", name), "rb") as f:
                self.assertEqual(f.read(), tree[name], name)
        lines = sorted(mount.errors().splitlines())
        self.assertEqual(lines, sorted("quarlix-mount: Error uncompressing file 'd/%s'! %s"
                                       % (name, reason) for name, _, reason in spoiled))

    def test_reads_at_random_offsets_of_a_large_entry(self):
        data = pattern(6 << 20, 6)
        archive = self.create("r", {"large.bin": data})
        rng = random.Random(7)
        # Streamed (larger than the cache) and cached.
        for cache in ("1", "16"):
            with self.subTest(cache_mb=cache):
                mount = self.mount(archive, "--cache-mb", cache)
                fd = os.open(os.path.join(mount.point, "r/large.bin"), os.O_RDONLY)
                try:
                    reads = [(rng.randrange(len(data)), rng.randrange(1, 400000)) for _ in range(60)]
                    reads += [(len(data) - 10, 100), (len(data), 10), (0, len(data) + 5)]
                    for offset, size in reads:
                        self.assertEqual(os.pread(fd, size, offset), data[offset:offset + size],
                                         (offset, size))
                finally:
                    os.close(fd)

    def test_a_full_cache_drops_what_was_read_least_recently(self):
        # Two files that do not fit the cache together, read one after the
        # other: the second needs the first dropped. Each read runs in its
        # own process with a time limit, so that a read that waits for room
        # forever fails the test instead of blocking it.
        tree = {"one.bin": pattern(600 << 10, 12), "two.bin": pattern(600 << 10, 13)}
        archive = self.create("e", tree)
        mount = self.mount(archive, "--cache-mb", "1")
        for name in ("one.bin", "two.bin"):
            reader = subprocess.run(["sha256sum", os.path.join(mount.point, "e", name)],
                                    capture_output=True, text=True, timeout=30)
            self.assertEqual(reader.returncode, 0, reader.stderr)
            self.assertEqual(reader.stdout.split()[0], hashlib.sha256(tree[name]).hexdigest(), name)

    def test_two_processes_read_at_once(self):
        tree = {"one.bin": pattern(5 << 20, 8), "two.bin": pattern(5 << 20, 9)}
        archive = self.create("t", tree)
        for cache in ("1", "256"):
            with self.subTest(cache_mb=cache):
                mount = self.mount(archive, "--cache-mb", cache)
                names = ["one.bin", "two.bin", "one.bin"]
                readers = [subprocess.Popen(["sha256sum", os.path.join(mount.point, "t", name)],
                                            stdout=subprocess.PIPE, text=True) for name in names]
                for name, reader in zip(names, readers):
                    output, _ = reader.communicate(timeout=60)
                    self.assertEqual(reader.returncode, 0)
                    self.assertEqual(output.split()[0], hashlib.sha256(tree[name]).hexdigest(), name)

    def test_an_add_waits_until_the_archive_is_unmounted(self):
        archive = self.create("w", {"f.txt": b"old"})
        write(self.path("src", "more", "g.txt"), b"new")
        mount = self.mount(archive)
        add = subprocess.Popen([QUARLIX, "-a", archive, "more"], cwd=self.path("src"),
                               stdout=subprocess.DEVNULL)
        time.sleep(1)
        self.assertIsNone(add.poll(), "the add did not wait for the mount's lock")
        with open(os.path.join(mount.point, "w/f.txt"), "rb") as f:
            self.assertEqual(f.read(), b"old")
        self.assertEqual(mount.unmount(), 0)
        self.assertEqual(add.wait(timeout=30), 0)
        listing = subprocess.run([QUARLIX, "-l", archive], capture_output=True, text=True)
        self.assertIn("more/g.txt", listing.stdout)

    def test_unmount_ends_the_program(self):
        archive = self.create("u", {"f.txt": b"x"})
        mount = self.mount(archive)
        with open(os.path.join(mount.point, "u/f.txt"), "rb") as f:
            self.assertEqual(f.read(), b"x")
        self.assertEqual(mount.unmount(), 0)
        self.assertFalse(is_mounted(mount.point))
        self.assertEqual(os.listdir(mount.point), [])

    def test_background_mount_and_unmount(self):
        archive = self.create("g", {"f.txt": b"background"})
        point = self.path("bg")
        os.mkdir(point)
        result = subprocess.run([MOUNT, archive, point], capture_output=True, text=True, timeout=30)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        try:
            with open(os.path.join(point, "g/f.txt"), "rb") as f:
                self.assertEqual(f.read(), b"background")
        finally:
            subprocess.run(["fusermount3", "-u", point], check=True)
        # The program ends once unmounted: nothing of it holds the archive.
        deadline = time.monotonic() + 10
        while self.holders(archive) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.holders(archive), [])

    @staticmethod
    def holders(path):
        """The processes that have path open."""
        path = os.path.realpath(path)
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                for fd in os.listdir("/proc/%s/fd" % pid):
                    if os.path.realpath("/proc/%s/fd/%s" % (pid, fd)) == path:
                        found.append(pid)
            except OSError:
                pass
        return found

    def test_refusals_mount_nothing(self):
        archive = self.create("h", {"f.txt": b"x"})
        with open(archive, "rb") as f:
            good = f.read()
        huge_count = bytearray(good)
        (directory,) = struct.unpack_from("<I", good, 32)
        huge_count[directory:directory + 4] = struct.pack("<I", 0xFFFFFFFF)
        write(self.path("huge.qlx"), bytes(huge_count))
        write(self.path("short.qlx"), good[:directory + 6])
        write(self.path("text.qlx"), b"not an archive at all, just some words\n")
        point = self.path("refused")
        os.mkdir(point)
        cases = [
            ([self.path("huge.qlx"), point], "Unexpected end of file!"),
            ([self.path("short.qlx"), point], "Unexpected end of file!"),
            ([self.path("text.qlx"), point],
             "'%s' is not a valid Refractor2 FinkelArchive 1.0 file." % self.path("text.qlx")),
            ([self.path("missing.qlx"), point], "Could not open file '%s'" % self.path("missing.qlx")),
            ([archive], "an ARCHIVE and a MOUNTPOINT are needed (see --help)"),
            ([archive, point, "extra"], "unexpected argument 'extra' (see --help)"),
            (["--key", "12345", archive, point], "the key must be 16 hex digits, not '12345'"),
            (["--key", "0011223344556677", "--demo-key", archive, point],
             "--demo-key and --key cannot be used together"),
            (["--cache-mb", "-3", archive, point],
             "the cache size must be a number of MiB from 0 to 1048576, not '-3'"),
            (["--bogus", archive, point], "unknown option '--bogus' (see --help)"),
            (["-o"], "option '-o' needs a value (see --help)"),
            (["-o", "ro,umask=0779", archive, point],
             "the umask must be an octal number from 0 to 777, not '0779'"),
            (["--demo-key", archive, point],
             "the files of '%s' do not decode with this key: give its key with --demo-key or "
             "--key, or the archive is damaged" % archive),
            ([archive, self.path("nowhere")],
             "bad mount point `%s': No such file or directory" % self.path("nowhere")),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = subprocess.run([MOUNT, *args], capture_output=True, text=True, timeout=30)
                # A refusal that mounted after all is taken away at once, so
                # that the next case finds the mount point as it was.
                mounted = is_mounted(point)
                left = unmount(point) if mounted else ""
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, "", "quarlix-mount: %s\n" % message))
                self.assertFalse(mounted)
                self.assertEqual(left, "")

    def test_statfs_links_and_umask(self):
        archive = self.create("s", {"a/one.txt": b"1", "b/c/two.txt": b"2", "b/d/e": b"3",
                                    "top.txt": b"t"})
        mount = self.mount(archive, "-o", "umask=027")
        status = os.statvfs(mount.point)
        self.assertEqual(-(-os.path.getsize(archive) // status.f_frsize),
                         status.f_blocks)
        self.assertEqual(status.f_bfree, 0)
        for relative, links, mode in [("", 3, 0o550), ("s", 4, 0o550), ("s/b", 4, 0o550),
                                      ("s/b/c", 2, 0o550), ("s/top.txt", 1, 0o440)]:
            found = os.stat(os.path.join(mount.point, relative))
            self.assertEqual((found.st_nlink, found.st_mode & 0o7777), (links, mode), relative)

    def test_background_mount_writes_errors_to_its_log_file(self):
        archive = self.create("l", {"ok.txt": b"fine", "bad.bin": pattern(40000, 10)})
        damage(archive, "l/bad.bin")
        point, log = self.path("logged"), self.path("mount.log")
        os.mkdir(point)
        result = subprocess.run([MOUNT, "--log-file", log, archive, point], capture_output=True,
                                text=True, timeout=30)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        try:
            with self.assertRaises(OSError) as raised, \
                    open(os.path.join(point, "l/bad.bin"), "rb") as f:
                f.read()
            self.assertEqual(raised.exception.errno, errno.EIO)
        finally:
            subprocess.run(["fusermount3", "-u", point], check=True)
        with open(log) as f:
            self.assertEqual(f.read(), "quarlix-mount: Error uncompressing file 'l/bad.bin'! "
                             "The archive is damaged or the key is wrong.\n")

    def test_help_and_version(self):
        result = subprocess.run([MOUNT, "--help"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith("usage: quarlix-mount [options] ARCHIVE MOUNTPOINT\n"))
        result = subprocess.run([MOUNT, "--version"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, r"^quarlix-mount \d+\.\d+\.\d+\n$")


def can_mount():
    """Why this machine cannot mount and unmount, or None. The trial mount is
    unmounted as the tests unmount; None only once it is gone."""
    if not os.access("/proc/self/mounts", os.R_OK):
        return "the mount table /proc/self/mounts cannot be read (is /proc mounted?)"
    if not os.path.exists("/dev/fuse"):
        return "/dev/fuse is missing"
    if shutil.which("fusermount3") is None:
        return "fusermount3 is missing (apt-get install fuse3)"
    if os.getuid() != 0 and not os.access("/etc/mtab", os.R_OK):
        # fusermount3 mounts for a user without it, but unmounts only what the
        # user's entry in /etc/mtab shows as theirs: the mount would stay.
        return ("/etc/mtab is missing, and fusermount3 unmounts nothing for a user without it "
                "(as root: ln -s ../proc/self/mounts /etc/mtab)")
    folder = tempfile.mkdtemp(prefix="quarlix-mount-probe-")
    try:
        archive = os.path.join(folder, "probe.qlx")
        plain_archive(archive, [(b"probe.txt", b"probe")])
        try:
            mount = Mount(archive, os.path.join(folder, "mnt"))
        except AssertionError as failure:
            return "a trial mount failed: %s" % str(failure).strip()
        try:
            mount.unmount()
        except AssertionError as failure:
            return "a trial unmount failed: %s" % str(failure).strip()
        finally:
            mount.stderr.close()
        return None
    finally:
        left = mounted_below(folder)
        if left:
            print("quarlix-mount's trial mount could not be taken away: as root, umount -l %s"
                  % " ".join(left))
            sys.exit(1)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    QUARLIX, MOUNT = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    reason = can_mount()
    if reason:
        print("skipped: quarlix-mount cannot be tried here: " + reason)
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], "-v"])
