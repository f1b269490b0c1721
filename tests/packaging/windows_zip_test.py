#!/usr/bin/env python3
"""The names tools/windows-zip writes, as each kind of extractor reads them.

    tests/packaging/windows_zip_test.py TOOLS_WINDOWS_ZIP
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

WRITER = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../tools/windows-zip")

# name in the archive, raw header bytes expected, UTF-8 form in 0x7075 (None: no such field)
CASES = [
    ("imgbatch.exe", b"imgbatch.exe", None),
    ("imgbatch-cli.exe", b"imgbatch-cli.exe", None),
    ("说明.txt", "说明.txt".encode("cp936"), "说明.txt".encode("utf-8")),
]


def unicode_path_field(extra):
    """The 0x7075 field's version, name CRC and UTF-8 name, or None."""
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        body = extra[at + 4:at + 4 + size]
        if tag == 0x7075:
            version, crc = struct.unpack_from("<BI", body)
            return version, crc, body[5:]
        at += 4 + size
    return None


class WindowsZipNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.contents = {}
        for name, _, _ in CASES:
            cls.contents[name] = f"the bytes of {name}\r\n".encode("utf-8") * 50
            with open(os.path.join(cls.folder.name, name), "wb") as f:
                f.write(cls.contents[name])
        cls.zip = os.path.join(cls.folder.name, "names.zip")
        subprocess.run([WRITER, cls.zip] + [os.path.join(cls.folder.name, n) for n, _, _ in CASES], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_read_as_code_page_936_every_name_and_content_is_whole(self):
        with zipfile.ZipFile(self.zip, metadata_encoding="cp936") as archive:
            self.assertIsNone(archive.testzip())
            self.assertEqual(archive.namelist(), [name for name, _, _ in CASES])
            for name, _, _ in CASES:
                self.assertEqual(archive.read(name), self.contents[name], name)

    def test_the_raw_names_and_their_unicode_path_fields(self):
        with zipfile.ZipFile(self.zip) as archive:
            infos = archive.infolist()
        self.assertEqual(len(infos), len(CASES))
        for info, (name, raw, utf8) in zip(infos, CASES):
            with self.subTest(name=name):
                # Without the UTF-8 flag Python takes the bytes as code page 437.
                self.assertEqual(info.flag_bits & 0x800, 0)
                self.assertEqual(info.filename.encode("cp437"), raw)
                field = unicode_path_field(info.extra)
                if utf8 is None:
                    self.assertIsNone(field)
                else:
                    self.assertEqual(field, (1, zlib.crc32(raw), utf8))
                    self.assertEqual(field[2].decode("utf-8"), name)

    def test_info_zip_unzip_shows_the_utf8_names(self):
        listing = subprocess.run(["unzip", "-Z1", self.zip], check=True, capture_output=True,
                                 env=dict(os.environ, LC_ALL="C.UTF-8")).stdout
        self.assertEqual(listing.decode("utf-8").splitlines(), [name for name, _, _ in CASES])


if __name__ == "__main__":
    unittest.main()
