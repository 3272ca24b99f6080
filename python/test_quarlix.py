"""Tests of the Python module, run by ctest with the built library."""

import os
import tempfile
import unittest

import quarlix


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
        os.mkdir("out")
        seen = []
        with quarlix.open("a.qlx") as archive:
            archive.extract("out", progress=lambda index, name, c, u: seen.append(name))
            archive.extract("out", name="data.bin")
        self.assertEqual(seen, ["docs/file.txt", "data.bin"])
        with open(os.path.join("out", "docs", "file.txt"), "rb") as file:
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

    def test_errors_in_the_tools_words(self):
        cases = [
            (lambda: quarlix.open("missing.qlx"), "Could not open file 'missing.qlx'"),
            (lambda: quarlix.open("a.qlx").read("nope"), "No file 'nope' in archive!"),
            (lambda: quarlix.open("a.qlx", quarlix.DEMO_KEY).read("data.bin"),
             "Error uncompressing file 'data.bin'! The archive is damaged or the key is wrong."),
        ]
        self.make_archive()
        for call, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(quarlix.Error) as caught:
                    call()
                self.assertEqual(str(caught.exception), message)

    def test_keys_and_version(self):
        self.assertEqual(len(quarlix.FULL_KEY), 8)
        self.assertNotEqual(quarlix.FULL_KEY, quarlix.DEMO_KEY)
        self.assertRegex(quarlix.version(), r"^\d+\.\d+\.\d+$")


if __name__ == "__main__":
    unittest.main()
