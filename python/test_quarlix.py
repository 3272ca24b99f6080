"""Tests of the Python module, run by ctest with the built library."""

import errno
import io
import os
import re
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import traceback
import unittest

import quarlix


# The sources: python/ and the header beside it.
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The library for the programs the tests run, wherever they run them.
LIBRARY = os.path.abspath(os.environ.get("QUARLIX_LIBRARY", ""))


class QuarlixTest(unittest.TestCase):
    def setUp(self):
        self._old = os.getcwd()
        self._folder = tempfile.TemporaryDirectory()
        os.chdir(self._folder.name)

    def tearDown(self):
        os.chdir(self._old)
        self._folder.cleanup()

    def make_archive(self, path="a.qlx"):
        with open("file.txt", "wb") as file:
            file.write(b"from a file")
        with quarlix.create(path) as writer:
            writer.add_file("file.txt", "docs/file.txt")
            writer.add_bytes(b"\x00\x01binary", "data.bin")
            writer.commit()

    def test_write_then_read(self):
        self.make_archive()
        with quarlix.open("a.qlx") as archive:
            self.assertEqual(archive.type, 2)
            self.assertEqual([e.name for e in archive.entries], ["docs/file.txt", "data.bin"])
            self.assertEqual([e.u_size for e in archive.entries], [11, 8])
            self.assertEqual(archive.read("docs/file.txt"), b"from a file")
            self.assertEqual(archive.read(1), b"\x00\x01binary")
            pieces = []
            self.assertEqual(archive.stream("data.bin", pieces.append), 8)
            self.assertEqual(b"".join(pieces), b"\x00\x01binary")

    def test_extract(self):
        self.make_archive()
        os.mkdir("docs")
        seen = []
        with quarlix.open("a.qlx") as archive:
            # Folders that are not there are made, as zipfile makes them.
            archive.extractall(os.path.join("out", "all"),
                               progress=lambda index, name, c, u: seen.append(name))
            self.assertEqual(archive.extract("data.bin", os.path.join("out", "one")),
                             os.path.join("out", "one", "data.bin"))
            # A member is a member, never a destination: a folder of that name
            # changes nothing.
            for member in ("docs", "nope"):
                with self.subTest(member=member):
                    with self.assertRaises(KeyError):
                        archive.extract(member, "x")
            # The older form extract(destination, name=..., progress=...) is gone.
            for call in (lambda: archive.extract("out", name="data.bin"),
                         lambda: archive.extract("out", progress=print)):
                with self.assertRaises(TypeError) as caught:
                    call()
                self.assertIn("extract(member, path)", str(caught.exception))
        self.assertEqual(seen, ["docs/file.txt", "data.bin"])
        self.assertEqual(os.listdir("docs"), [])
        self.assertFalse(os.path.exists("x"))
        self.assertEqual(os.listdir(os.path.join("out", "one")), ["data.bin"])
        with open(os.path.join("out", "all", "docs", "file.txt"), "rb") as file:
            self.assertEqual(file.read(), b"from a file")

    def test_add_in_place(self):
        self.make_archive()
        with quarlix.add_to("a.qlx") as writer:
            writer.add_bytes(b"more", "more.txt")
            writer.commit()
        with quarlix.open("a.qlx") as archive:
            self.assertEqual(len(archive.entries), 3)
            self.assertEqual(archive.read("more.txt"), b"more")

    def test_cancel_leaves_the_archive(self):
        self.make_archive()
        with open("a.qlx", "rb") as file:
            before = file.read()
        with quarlix.add_to("a.qlx") as writer:
            writer.add_bytes(b"more", "more.txt")
            with self.assertRaises(quarlix.Error) as caught:
                writer.commit(progress=lambda index, name, c, u: False)
        self.assertEqual(caught.exception.status, quarlix.STATUS_CANCELLED)
        with open("a.qlx", "rb") as file:
            self.assertEqual(file.read(), before)
        self.assertEqual(sorted(os.listdir(".")), ["a.qlx", "file.txt"])

    def test_byte_progress_within_a_large_file(self):
        large = os.urandom(5 << 20)  # does not compress: stored and decoded in pieces
        with open("large.bin", "wb") as file:
            file.write(large)

        def check(calls, total):
            # Several calls within the file, done growing, ending at the total.
            self.assertGreaterEqual(len(calls), 4)
            self.assertEqual({call_total for _, call_total in calls}, {total})
            dones = [done for done, _ in calls]
            self.assertEqual(dones, sorted(set(dones)))
            self.assertEqual(dones[-1], total)

        calls = []
        with quarlix.create("a.qlx") as writer:
            writer.add_file("large.bin", "large.bin")
            writer.commit(byte_progress=lambda done, total: calls.append((done, total)))
        check(calls, len(large))

        os.mkdir("out")
        calls = []
        with quarlix.open("a.qlx") as archive:
            archive.extractall("out", byte_progress=lambda done, total: calls.append((done, total)))
        check(calls, len(large))
        with open(os.path.join("out", "large.bin"), "rb") as file:
            self.assertEqual(file.read(), large)

        # Stopped within the file: the old archive stays, nothing is extracted.
        with open("a.qlx", "rb") as file:
            before = file.read()
        names = sorted(os.listdir("."))
        with quarlix.add_to("a.qlx") as writer:
            writer.add_file("large.bin", "again.bin")
            with self.assertRaises(quarlix.Error) as caught:
                writer.commit(byte_progress=lambda done, total: done < (2 << 20))
        self.assertEqual(caught.exception.status, quarlix.STATUS_CANCELLED)
        with open("a.qlx", "rb") as file:
            self.assertEqual(file.read(), before)
        self.assertEqual(sorted(os.listdir(".")), names)
        os.mkdir("stopped")
        with quarlix.open("a.qlx") as archive:
            with self.assertRaises(quarlix.Error) as caught:
                archive.extractall("stopped", byte_progress=lambda done, total: done < (2 << 20))
            # Chosen entries count only their own bytes, and stop the same way.
            with self.assertRaises(quarlix.Error) as chosen:
                archive.extractall("stopped", members=["large.bin"],
                                   byte_progress=lambda done, total: done < (2 << 20))
        self.assertEqual(caught.exception.status, quarlix.STATUS_CANCELLED)
        self.assertEqual(chosen.exception.status, quarlix.STATUS_CANCELLED)
        self.assertEqual(os.listdir("stopped"), [])

    def test_errors_in_the_tools_words(self):
        cases = [
            (lambda: quarlix.open("missing.qlx"), "Could not open file 'missing.qlx'"),
            (lambda: quarlix.open("a.qlx").read("nope"), "No file 'nope' in archive!"),
            (lambda: quarlix.open("a.qlx", key=quarlix.DEMO_KEY).read("data.bin"),
             "a.qlx: Error uncompressing file 'data.bin'! The archive is damaged or the key is "
             "wrong."),
            (lambda: quarlix.open("cut.qlx"), "cut.qlx: Unexpected end of file!"),
            (lambda: quarlix.open("text.qlx"),
             "'text.qlx' is not a valid Refractor2 FinkelArchive 1.0 file."),
        ]
        self.make_archive()
        with open("a.qlx", "rb") as file, open("cut.qlx", "wb") as cut:
            cut.write(file.read()[:-20])
        with open("text.qlx", "wb") as file:
            file.write(b"not an archive at all, only some text to read" * 2)
        for call, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(quarlix.Error) as caught:
                    call()
                self.assertEqual(str(caught.exception), message)
                self.assertEqual(caught.exception.message, message)

    def test_like_zipfile(self):
        self.make_archive()
        with quarlix.open("a.qlx") as archive:
            self.assertEqual(len(archive), 2)
            self.assertEqual([entry.name for entry in archive], ["docs/file.txt", "data.bin"])
            self.assertEqual(archive.namelist(), ["docs/file.txt", "data.bin"])
            self.assertEqual([e.file_size for e in archive.infolist()], [11, 8])
            self.assertIn("data.bin", archive)
            self.assertIn(b"docs/file.txt", archive)
            self.assertNotIn("docs", archive)
            self.assertEqual(archive.getinfo("data.bin").index, 1)
            self.assertEqual(archive.read(archive.getinfo("data.bin")), b"\x00\x01binary")
            with self.assertRaises(KeyError):
                archive.getinfo("nope")
        with open("a.qlx", "rb") as file:
            with quarlix.open(io.BytesIO(file.read())) as archive:
                self.assertEqual(archive.read("docs/file.txt"), b"from a file")
        with open("a.qlx", "rb") as file, quarlix.open(file) as archive:
            self.assertEqual(archive.read("data.bin"), b"\x00\x01binary")
            os.mkdir("out")
            archive.extractall("out")
        with open(os.path.join("out", "docs", "file.txt"), "rb") as file:
            self.assertEqual(file.read(), b"from a file")

    def test_writing_into_a_file_object(self):
        self.make_archive()
        with open("a.qlx", "rb") as file:
            expected = file.read()
        output = io.BytesIO()
        with quarlix.create(output) as writer:
            writer.add_file("file.txt", "docs/file.txt")
            writer.add_bytes(b"\x00\x01binary", "data.bin")
        self.assertEqual(output.getvalue(), expected)

        class Full(io.BytesIO):
            def write(self, data):
                if self.tell() > 40:
                    raise OSError(errno.ENOSPC, "no room")
                return super().write(data)

        with self.assertRaises(OSError) as caught:
            with quarlix.create(Full()) as writer:
                writer.add_bytes(b"x" * 100, "x")
        self.assertEqual(caught.exception.errno, errno.ENOSPC)

    def test_a_file_object_is_read_on_demand(self):
        self.make_archive()
        with open("a.qlx", "rb") as file:
            data = file.read()

        class Counting(io.BytesIO):
            given = 0

            def read(self, size=-1):
                piece = super().read(size)
                Counting.given += len(piece)
                return piece

        with quarlix.open(Counting(data)) as archive:
            self.assertEqual(archive.read("data.bin"), b"\x00\x01binary")
        # Not the first entry's data.
        self.assertLess(Counting.given, len(data))

        class Broken(io.BytesIO):
            def read(self, size=-1):
                if self.tell() >= 40:
                    raise ConnectionError("the stream went away")
                return super().read(size)

        with self.assertRaises(ConnectionError):
            quarlix.open(Broken(data))

    def test_open_gives_a_seekable_file(self):
        data = bytes((i * 7919 >> 5) & 0xFF for i in range(3 << 20))
        with quarlix.create("big.qlx") as writer:
            writer.add_bytes(data, "big.bin")
        steps = [(0, io.SEEK_SET, 10), (1 << 20, io.SEEK_SET, 4096), (-5, io.SEEK_END, 100),
                 (100, io.SEEK_SET, 0), (-50, io.SEEK_CUR, 70000), (10, io.SEEK_END, 10),
                 (5, io.SEEK_SET, -1)]
        with quarlix.open("big.qlx") as archive, archive.open("big.bin") as file:
            self.assertTrue(file.seekable() and file.readable() and not file.writable())
            for offset, whence, length in steps:
                with self.subTest(offset=offset, whence=whence):
                    start = {io.SEEK_SET: 0, io.SEEK_CUR: file.tell(),
                             io.SEEK_END: len(data)}[whence] + offset
                    self.assertEqual(file.seek(offset, whence), start)
                    expected = data[start:] if length < 0 else data[start:start + length]
                    self.assertEqual(file.read(length), expected)
                    self.assertEqual(file.tell(), start + len(expected))
            with self.assertRaises(ValueError):
                file.seek(-1)

    def test_extract_and_extractall(self):
        self.make_archive()
        os.mkdir("one")
        os.mkdir("all")
        os.mkdir("some")
        with quarlix.open("a.qlx") as archive:
            self.assertEqual(archive.extract("docs/file.txt", "one"),
                             os.path.join("one", "docs/file.txt"))
            archive.extractall("all")
            archive.extractall("some", members=["data.bin"])
        self.assertEqual(sorted(os.listdir("one")), ["docs"])
        self.assertEqual(sorted(os.listdir("all")), ["data.bin", "docs"])
        self.assertEqual(os.listdir("some"), ["data.bin"])
        with open(os.path.join("all", "data.bin"), "rb") as file:
            self.assertEqual(file.read(), b"\x00\x01binary")

    def test_a_with_block_commits_or_abandons(self):
        self.make_archive()
        with open("a.qlx", "rb") as file:
            before = file.read()
        for adding in (False, True):
            start = quarlix.add_to if adding else quarlix.create
            with self.subTest(adding=adding):
                with self.assertRaises(RuntimeError):
                    with start("a.qlx") as writer:
                        writer.add_bytes(b"more", "more.txt")
                        raise RuntimeError("changed my mind")
                with open("a.qlx", "rb") as file:
                    self.assertEqual(file.read(), before)
        with quarlix.add_to("a.qlx") as writer:
            writer.writestr("more.txt", "more")
        with quarlix.open("a.qlx") as archive:
            self.assertEqual(archive.read("more.txt"), b"more")
        self.assertEqual(sorted(os.listdir(".")), ["a.qlx", "file.txt"])

    def test_exceptions_in_callbacks_come_back_as_themselves(self):
        self.make_archive()
        os.mkdir("out")

        class Mine(Exception):
            pass

        def fail(*arguments):
            raise Mine("from the callback")

        with quarlix.open("a.qlx") as archive:
            calls = [lambda: archive.stream("data.bin", fail),
                     lambda: archive.extractall("out", progress=fail),
                     lambda: archive.extractall("out", byte_progress=fail)]
            for call in calls:
                try:
                    call()
                    self.fail("no exception")
                except Mine as error:
                    # Its traceback still leads into the callback.
                    frames = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
                    self.assertEqual(frames[-1], "fail")
        with quarlix.add_to("a.qlx") as writer:
            writer.add_bytes(b"x", "x")
            with self.assertRaises(Mine):
                writer.commit(progress=fail)
        with quarlix.add_to("a.qlx") as writer:
            writer.add_bytes(b"x", "x")
            with self.assertRaises(Mine):
                writer.commit(byte_progress=fail)

    def test_errors_are_the_fitting_python_exceptions(self):
        self.make_archive()
        with open("text.qlx", "wb") as file:
            file.write(b"not an archive at all, only some text to read" * 2)
        cases = [
            (lambda: quarlix.open("missing.qlx"), FileNotFoundError, errno.ENOENT),
            (lambda: quarlix.open("file.txt/x.qlx"), OSError, errno.ENOTDIR),
            (lambda: quarlix.open("text.qlx"), quarlix.BadArchive, None),
            (lambda: quarlix.open("a.qlx", key=quarlix.DEMO_KEY).read("data.bin"),
             quarlix.BadArchive, None),
            (lambda: quarlix.open("folder"), IsADirectoryError, errno.EISDIR),
            (lambda: quarlix.open("a.qlx").read("nope"), KeyError, None),
            (lambda: quarlix.open("a.qlx").extractall("file.txt/x"), OSError, None),
            (lambda: quarlix.open("a.qlx").extract("data.bin", "file.txt"), OSError, None),
            (lambda: quarlix.create("x.qlx").add_bytes(b"", "../x"), ValueError, None),
            (lambda: quarlix.create("x.qlx").add_bytes(b"", "folder/"), ValueError, None),
            (lambda: quarlix.create("x.qlx").add_file("missing.txt", "m"), FileNotFoundError,
             errno.ENOENT),
            (lambda: quarlix.create("no-folder/x.qlx"), FileNotFoundError, errno.ENOENT),
        ]
        os.mkdir("folder")
        # Last: the archive that no one but root may read (root may open anything).
        if os.geteuid() != 0:
            cases.append((lambda: os.chmod("text.qlx", 0) or quarlix.open("text.qlx"),
                          PermissionError, errno.EACCES))
        for call, kind, code in cases:
            with self.subTest(kind=kind.__name__, code=code):
                with self.assertRaises(kind) as caught:
                    call()
                self.assertIsInstance(caught.exception, quarlix.Error)
                if code is not None:
                    self.assertEqual(caught.exception.errno, code)

    def test_a_closed_archive_raises_value_error(self):
        self.make_archive()
        archive = quarlix.open("a.qlx")
        file = archive.open("data.bin")
        archive.close()
        calls = [lambda: archive.read("data.bin"), lambda: archive.namelist(),
                 lambda: len(archive), lambda: archive.open("data.bin"),
                 lambda: archive.extractall("."), lambda: archive.getinfo("data.bin"),
                 lambda: file.read(), lambda: list(archive)]
        for number, call in enumerate(calls):
            with self.subTest(call=number):
                with self.assertRaises(ValueError):
                    call()
        writer = quarlix.create("b.qlx")
        writer.close()
        with self.assertRaises(ValueError):
            writer.add_bytes(b"x", "x")

    def test_a_claimed_size_costs_no_memory(self):
        with quarlix.create("a.qlx") as writer:
            writer.add_bytes(b"eleven byte", "small.txt")
        # The entry's USize, after the count, the name's length and the name
        # and CSize, claims nearly 4 GiB.
        with open("a.qlx", "r+b") as file:
            header = file.read(40)
            directory = struct.unpack_from("<I", header, 32)[0]
            file.seek(directory + 4 + 4 + len("small.txt") + 4)
            file.write(struct.pack("<I", 0xFFFFFFF0))
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        with quarlix.open("a.qlx") as archive:
            self.assertEqual(archive.getinfo("small.txt").u_size, 0xFFFFFFF0)
            self.assertEqual(archive.read("small.txt"), b"eleven byte")
        grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        self.assertLess(grown_kib, 64 << 10)

    def test_closing_while_other_threads_read(self):
        # Readers on other threads while the archive closes: each read gives
        # the entry's bytes or ValueError once closed, never a false failure
        # or a crash.
        data = bytes((i * 7919 >> 5) & 0xFF for i in range(1 << 20))
        with quarlix.create("big.qlx") as writer:
            writer.add_bytes(data, "big.bin")
        for _ in range(20):
            archive = quarlix.open("big.qlx")
            errors = []
            started = threading.Barrier(5)

            def read_entry():
                started.wait()
                try:
                    while True:
                        with archive.open("big.bin") as file:
                            while file.read(65536):
                                pass
                        archive.getinfo("big.bin")
                        archive.read("big.bin")
                except ValueError:
                    pass  # closed: what zipfile raises
                except BaseException as error:  # noqa: B902 - reported below
                    errors.append(error)

            threads = [threading.Thread(target=read_entry) for _ in range(4)]
            for thread in threads:
                thread.start()
            started.wait()
            archive.close()
            for thread in threads:
                thread.join()
            self.assertEqual(errors, [])
            self.assertTrue(archive.closed)

    def test_closing_from_a_callback_is_refused(self):
        self.make_archive()
        with quarlix.open("a.qlx") as archive:
            with self.assertRaises(RuntimeError):
                archive.stream("data.bin", lambda data: archive.close())
            self.assertEqual(archive.read("data.bin"), b"\x00\x01binary")
        writer = quarlix.create("b.qlx")
        writer.add_bytes(b"b", "b")
        with self.assertRaises(RuntimeError):
            writer.commit(progress=lambda *arguments: writer.close())
        writer.close()  # the commit stopped: nothing more is written
        self.assertTrue(writer.closed)
        self.assertFalse(os.path.exists("b.qlx"))

    def test_a_writer_writes_when_closed(self):
        self.make_archive()
        with open("a.qlx", "rb") as file:
            before = file.read()
        # How a writer ends, and whether it writes.
        endings = [
            ("close", lambda writer: writer.close(), True),
            ("commit, close", lambda writer: (writer.commit(), writer.close()), True),
            ("abandon", lambda writer: writer.abandon(), False),
            ("abandon, close", lambda writer: (writer.abandon(), writer.close()), False),
        ]
        for adding in (False, True):
            for label, end, writes in endings:
                with self.subTest(adding=adding, ending=label):
                    with open("a.qlx", "wb") as file:
                        file.write(before)
                    writer = (quarlix.add_to if adding else quarlix.create)("a.qlx")
                    writer.add_bytes(b"new", "new.txt")
                    end(writer)
                    self.assertTrue(writer.closed)
                    with quarlix.open("a.qlx") as archive:
                        self.assertEqual("new.txt" in archive, writes)
                        self.assertEqual(len(archive), (3 if adding else 1) if writes else 2)
        # Nothing added: closing writes nothing and says nothing.
        quarlix.create("empty.qlx").close()
        self.assertFalse(os.path.exists("empty.qlx"))
        # A failed commit at close is raised, and the writer is freed.
        writer = quarlix.create("c.qlx")
        writer.add_file("file.txt", "f")
        os.remove("file.txt")
        with self.assertRaises(FileNotFoundError):
            writer.close()
        self.assertTrue(writer.closed)
        self.assertFalse(os.path.exists("c.qlx"))

    def test_zero_bytes_are_refused(self):
        self.make_archive()
        with quarlix.create("b.qlx") as writer:
            for call in (lambda: writer.add_bytes(b"x", "a\0b.txt"),
                         lambda: writer.add_bytes(b"x", b"a\0"),
                         lambda: writer.add_file("file.txt\0junk", "f"),
                         lambda: writer.add_file("file.txt", "f\0"),
                         lambda: writer.add_folder(".\0junk")):
                with self.assertRaises(ValueError):
                    call()
            writer.add_bytes(b"x", "a")
        with quarlix.open("b.qlx") as archive:
            self.assertEqual(archive.namelist(), ["a"])
        for call in (lambda: quarlix.open("a.qlx\0junk"), lambda: quarlix.create("b.qlx\0x"),
                     lambda: quarlix.open("a.qlx").getinfo("data.bin\0"),
                     lambda: quarlix.open("a.qlx").extract("data.bin", "out\0x")):
            with self.assertRaises(ValueError):
                call()
        with quarlix.open("a.qlx") as archive:
            self.assertNotIn("data.bin\0junk", archive)

    def test_names_that_extract_to_one_file_are_refused(self):
        os.makedirs("d")
        with open(os.path.join("d", "f.txt"), "wb") as file:
            file.write(b"f")
        with quarlix.create("a.qlx") as writer:
            writer.add_bytes(b"1", "a/b.txt")
            for name in ("a/b.txt", "./a/b.txt", "a//b.txt", "a/./b.txt"):
                with self.subTest(name=name):
                    with self.assertRaises(ValueError):
                        writer.add_bytes(b"2", name)
            writer.add_file(os.path.join("d", "f.txt"), "d/f.txt")
            writer.add_folder("d")
            with self.assertRaises(ValueError) as caught:
                writer.commit()
        self.assertEqual(str(caught.exception),
                         "File name 'd/f.txt' is already stored by this writer!")
        self.assertFalse(os.path.exists("a.qlx"))

    def test_open_takes_a_mode(self):
        with quarlix.open("a.qlx", "w") as writer:
            self.assertIsInstance(writer, quarlix.Writer)
            writer.add_bytes(b"one", "one.txt")
        with quarlix.open("a.qlx", "a") as writer:
            writer.add_bytes(b"two", "two.txt")
        with quarlix.open("a.qlx", "r") as archive:
            self.assertIsInstance(archive, quarlix.Archive)
            self.assertEqual(archive.namelist(), ["one.txt", "two.txt"])
        with quarlix.open("b.qlx", "w", key=quarlix.DEMO_KEY) as writer:
            writer.add_bytes(b"demo", "demo.txt")
        with quarlix.open("b.qlx", key=quarlix.DEMO_KEY) as archive:
            self.assertEqual(archive.read("demo.txt"), b"demo")
        with self.assertRaises(TypeError) as caught:
            quarlix.open("b.qlx", quarlix.DEMO_KEY)
        self.assertIn("key=", str(caught.exception))
        with self.assertRaises(ValueError):
            quarlix.open("b.qlx", "x")

    def test_a_file_object_is_read_from_where_it_stands(self):
        self.make_archive()
        with open("a.qlx", "rb") as file:
            data = file.read()

        class Unseekable(io.RawIOBase):
            def __init__(self, data):
                self._data = io.BytesIO(data)

            def readable(self):
                return True

            def readinto(self, buffer):
                return self._data.readinto(buffer)

        prefix = b"a header of another format"
        for kind in (io.BytesIO, Unseekable):
            with self.subTest(kind=kind.__name__):
                source = kind(prefix + data)
                source.read(len(prefix))
                with quarlix.open(source) as archive:
                    self.assertEqual(archive.read("docs/file.txt"), b"from a file")

    def test_repr_and_package(self):
        self.make_archive()
        with quarlix.open("a.qlx") as archive:
            self.assertEqual(repr(archive), "<quarlix.Archive 'a.qlx' 2 entries>")
        self.assertEqual(repr(archive), "<quarlix.Archive 'a.qlx' closed>")
        writer = quarlix.create("b.qlx")
        self.assertEqual(repr(writer), "<quarlix.Writer 'b.qlx' new>")
        writer.close()
        self.assertEqual(repr(writer), "<quarlix.Writer 'b.qlx' closed>")
        # A package that says it is typed, and of the project's version.
        folder = os.path.dirname(quarlix.__file__)
        self.assertEqual(os.path.basename(quarlix.__file__), "__init__.py")
        self.assertTrue(os.path.isfile(os.path.join(folder, "py.typed")))
        with open(os.path.join(SOURCE, "python", "pyproject.toml")) as file:
            self.assertIn('\nversion = "%s"\n' % quarlix.__version__, file.read())

    def make_repeated(self, path="r.qlx"):
        with quarlix.create(path) as writer:
            writer.allow_repeated_names()
            writer.add_bytes(b"one", "a.txt")
            writer.add_bytes(b"two", "b.txt")
            writer.add_bytes(b"three", "./a.txt")
            writer.add_bytes(b"four", "c.txt")

    def test_extract_chosen_members(self):
        self.make_repeated()
        seen, calls = [], []
        with quarlix.open("r.qlx") as archive:
            archive.extractall("out", members=["c.txt", 1],
                               progress=lambda index, name, c, u: seen.append((index, name)),
                               byte_progress=lambda done, total: calls.append((done, total)))
        self.assertEqual(seen, [(3, "c.txt"), (1, "b.txt")])
        self.assertEqual(calls[-1], (7, 7))
        self.assertEqual(sorted(os.listdir("out")), ["b.txt", "c.txt"])

    def test_test_names_each_damaged_entry(self):
        with quarlix.create("t.qlx") as writer:
            for index in range(5):
                writer.add_bytes(bytes(range(256)) * (index + 1) * 40, "e%d" % index)
        with quarlix.open("t.qlx") as archive:
            self.assertEqual(archive.test(), [])
            self.assertIsNone(archive.testzip())
            offsets = [entry.offset for entry in archive]
        with open("t.qlx", "r+b") as file:
            for index in (1, 3):
                file.seek(offsets[index] + 8)
                byte = file.read(1)
                file.seek(offsets[index] + 8)
                file.write(bytes([byte[0] ^ 0x40]))
        seen = []
        with quarlix.open("t.qlx") as archive:
            damage = archive.test(lambda index, name, message: seen.append((index, message)))
            self.assertEqual(archive.testzip(), "e1")
            self.assertEqual([name for name, message in damage], ["e1", "e3"])
            self.assertIn("Error uncompressing file 'e3'!", damage[1][1])
            self.assertEqual([index for index, message in seen], [0, 1, 2, 3, 4])
            self.assertEqual([message is None for index, message in seen],
                             [True, False, True, False, True])
            with self.assertRaises(quarlix.Error) as caught:
                archive.test(lambda index, name, message: index < 2)
            self.assertEqual(caught.exception.status, quarlix.STATUS_CANCELLED)
            with self.assertRaises(ZeroDivisionError):
                archive.test(lambda index, name, message: 1 / 0)

    def test_delete_and_compact(self):
        self.make_repeated()
        compacted = quarlix.compact("r.qlx")
        self.assertEqual(compacted.removed, 1)
        self.assertLess(compacted.new_size, compacted.old_size)
        self.assertEqual(compacted.new_size, os.path.getsize("r.qlx"))
        with quarlix.open("r.qlx") as archive:
            self.assertEqual(archive.namelist(), ["b.txt", "./a.txt", "c.txt"])
            self.assertEqual(archive.read("./a.txt"), b"three")
        self.assertEqual(quarlix.compact("r.qlx").removed, 0)

        with open("r.qlx", "rb") as file:
            before = file.read()
        refusals = [
            (lambda: quarlix.delete("r.qlx", ["b.txt", "nothing"]), KeyError),
            (lambda: quarlix.delete("r.qlx", ["b.txt", "./a.txt", "c.txt"]), ValueError),
            (lambda: quarlix.delete_if("r.qlx", lambda index, name: 1 / 0), ZeroDivisionError),
            (lambda: quarlix.compact("missing.qlx"), FileNotFoundError),
        ]
        for call, expected in refusals:
            with self.assertRaises(expected):
                call()
            with open("r.qlx", "rb") as file:
                self.assertEqual(file.read(), before)

        self.assertEqual(quarlix.delete("r.qlx", ["b.txt"]), 1)
        asked = []
        self.assertEqual(quarlix.delete_if("r.qlx", lambda index, name: asked.append(name) or
                                           name == "c.txt"), 1)
        self.assertEqual(asked, ["./a.txt", "c.txt"])
        with quarlix.open("r.qlx") as archive:
            self.assertEqual(archive.namelist(), ["./a.txt"])
        self.assertEqual(sorted(os.listdir(".")), ["r.qlx"])

    def run_module(self, *arguments):
        environment = dict(os.environ, PYTHONPATH=os.path.join(SOURCE, "python"))
        if os.environ.get("QUARLIX_LIBRARY"):
            environment["QUARLIX_LIBRARY"] = LIBRARY
        return subprocess.run([sys.executable, "-m", "quarlix"] + list(arguments),
                              capture_output=True, text=True, env=environment)

    def test_command_line(self):
        os.makedirs(os.path.join("tree", "sub"))
        with open(os.path.join("tree", "sub", "b.txt"), "wb") as file:
            file.write(b"bee")
        with open("a.txt", "wb") as file:
            file.write(b"ay")
        created = self.run_module("-c", "new.qlx", "a.txt", "tree")
        self.assertEqual(created.returncode, 0, created.stderr)
        with quarlix.open("new.qlx") as archive:
            self.assertEqual(archive.namelist(), ["a.txt", "tree/sub/b.txt"])

        listed = self.run_module("-l", "new.qlx")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual([line.split()[0] for line in listed.stdout.splitlines()[1:]],
                         ["a.txt", "tree/sub/b.txt"])
        self.assertEqual(listed.stdout.splitlines()[2].split()[1], "3")

        extracted = self.run_module("-e", "new.qlx", "out")
        self.assertEqual(extracted.returncode, 0, extracted.stderr)
        with open(os.path.join("out", "tree", "sub", "b.txt"), "rb") as file:
            self.assertEqual(file.read(), b"bee")

        tested = self.run_module("-t", "new.qlx")
        self.assertEqual((tested.returncode, tested.stdout), (0, "Done testing\n"))
        tested = self.run_module("--demo-key", "-t", "new.qlx")
        self.assertEqual(tested.returncode, 1)
        self.assertIn("a.txt: Error uncompressing file 'a.txt'!", tested.stdout)
        missing = self.run_module("-l", "missing.qlx")
        self.assertEqual((missing.returncode, missing.stderr),
                         (1, "Could not open file 'missing.qlx'\n"))
        self.assertEqual(self.run_module("-x").returncode, 2)

    def test_status_codes_are_those_of_the_header(self):
        with open(os.path.join(SOURCE, "include", "quarlix", "quarlix.h")) as file:
            header = file.read()
        enum = re.search(r"typedef enum quarlix_status \{(.*?)\} quarlix_status;", header, re.S)
        codes = dict(re.findall(r"QUARLIX_(?:ERROR_)?(\w+) = (\d+)", enum.group(1)))
        self.assertGreater(len(codes), 10)
        ours = {name[len("STATUS_"):]: value for name, value in vars(quarlix).items()
                if name.startswith("STATUS_")}
        self.assertEqual(ours, {name: int(value) for name, value in codes.items()})

    @unittest.skipUnless(shutil.which("mypy"), "mypy is not installed")
    def test_typed_cleanly(self):
        folder = os.path.dirname(os.path.dirname(os.path.abspath(quarlix.__file__)))
        sample = os.path.join(os.getcwd(), "sample.py")
        with open(sample, "w") as file:
            file.write("import quarlix\n"
                       "with quarlix.open('a.qlx') as archive:\n"
                       "    entries: list[quarlix.Entry] = archive.infolist()\n"
                       "    data: bytes = archive.read(entries[0])\n"
                       "with quarlix.open('b.qlx', 'w') as writer:\n"
                       "    writer.add_bytes(data, 'b')\n"
                       "reveal_type(quarlix.open('a.qlx').__enter__())\n")
        result = subprocess.run(["mypy", "--strict", "--no-incremental", "--cache-dir=/dev/null",
                                 os.path.join(folder, "quarlix"), sample], cwd=folder,
                                env=dict(os.environ, MYPYPATH=folder),
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn('Revealed type is "quarlix.Archive"', result.stdout)

    def test_keys_and_version(self):
        self.assertEqual(len(quarlix.FULL_KEY), 8)
        self.assertNotEqual(quarlix.FULL_KEY, quarlix.DEMO_KEY)
        self.assertRegex(quarlix.version(), r"^\d+\.\d+\.\d+$")


if __name__ == "__main__":
    unittest.main()
