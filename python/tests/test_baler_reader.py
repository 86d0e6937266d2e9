# SPDX-License-Identifier: MIT
"""baler_reader against the built library and the built baler: the worked
example's IDs, a round trip through bale files that baler packed (default
rules, "-e" pairs, "-s"), and the failures' codes.

Run with the standard runner from the source folder:
    BALER_READER_LIBRARY=build/default/libbaler-reader.so.1 BALER_PROGRAM=build/default/baler \
    PYTHONPATH=python python3 -m unittest discover -s python/tests
"""

import os
import struct
import subprocess
import tempfile
import unittest

import baler_reader

# The worked example: MAP.DAT (300 bytes), HELP.TXT (5), LOGO.PCX (16).
WORKED = {"LOGO.PCX": 0xF6D1EEC6, "HELP.TXT": 0xF4F0DEBE, "MAP.DAT": 0x5CF4C3DE}


def signed(value):
    return value - (1 << 32) if value >= 1 << 31 else value


def worked_example_bytes():
    header = struct.pack("<hi", 3, 321)
    index = struct.pack("<9I", 0xF4F0DEBE, 16, 5, 0xF6D1EEC6, 0, 16, 0x5CF4C3DE, 21, 300)
    return header + index + b"L" * 16 + b"Help!" + b"M" * 300


class IdOfTest(unittest.TestCase):
    def test_worked_example(self):
        for name, identifier in WORKED.items():
            self.assertEqual(baler_reader.id_of(name.lower()), (name, signed(identifier)))

    def test_naming_rules(self):
        cases = [
            (("logo.bmp",), {"extensions": {"bmp": "pcx"}}, ("LOGO.PCX", signed(WORKED["LOGO.PCX"]))),
            (("logo.bmp",), {"extensions": [(".BMP", ".pcx")]}, ("LOGO.PCX", signed(WORKED["LOGO.PCX"]))),
            (("C:\\GAME\\MAP.DAT",), {}, ("MAP.DAT", signed(WORKED["MAP.DAT"]))),
            (("c:\\game\\map.dat",), {"record_paths": True}, ("C:\\GAME\\MAP.DAT", None)),
            (("averylongname.text",), {}, ("AVERYLON.TEX", None)),
        ]
        for args, options, (id_name, identifier) in cases:
            with self.subTest(args=args, options=options):
                got_name, got_id = baler_reader.id_of(*args, **options)
                self.assertEqual(got_name, id_name)
                if identifier is not None:
                    self.assertEqual(got_id, identifier)
        # The ID is the ID name's: the same ID name, the same ID.
        self.assertEqual(baler_reader.id_of("c:\\game\\map.dat", record_paths=True),
                         baler_reader.id_of("C:\\GAME\\MAP.DAT", record_paths=True))
        self.assertNotEqual(baler_reader.id_of("a\\map.dat", record_paths=True)[1], signed(WORKED["MAP.DAT"]))


class WorkedExampleTest(unittest.TestCase):
    def test_entries_lookup_and_bytes(self):
        with baler_reader.BaleFile.from_bytes(worked_example_bytes()) as bale:
            self.assertEqual(len(bale), 3)
            self.assertEqual([(e.id, e.offset, e.size) for e in bale],
                             [(signed(0xF4F0DEBE), 16, 5), (signed(0xF6D1EEC6), 0, 16), (0x5CF4C3DE, 21, 300)])
            (help_entry,) = bale.find("help.txt")
            self.assertEqual(bale.read(help_entry), b"Help!")
            self.assertEqual(bale.find("logo.bmp"), [])
            (logo,) = bale.find("logo.bmp", extensions={"bmp": "pcx"})
            self.assertEqual(bale.read(logo), b"L" * 16)
            self.assertEqual(bale.find_id(signed(WORKED["MAP.DAT"])), [bale[2]])
            self.assertEqual(bale[-1], bale[2])
            with self.assertRaises(IndexError):
                bale[3]


class RoundTripTest(unittest.TestCase):
    """Files packed by baler come back byte for byte, found by name under
    the run's rules."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.program = os.environ.get("BALER_PROGRAM")
        self.program = self.program and os.path.abspath(self.program)
        if not self.program:
            self.skipTest("BALER_PROGRAM names no baler to pack with")

    def pack(self, files, control, options):
        for name, data in files.items():
            path = os.path.join(self.folder.name, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)
        with open(os.path.join(self.folder.name, "list.txt"), "w") as out:
            out.write(control)
        subprocess.run([self.program, "-q", *options, "list.txt", "out.bal"], cwd=self.folder.name, check=True,
                       stdout=subprocess.DEVNULL)
        return os.path.join(self.folder.name, "out.bal")

    def test_round_trips(self):
        files = {"MAP.DAT": b"M" * 300, "HELP.TXT": b"Help!", "LOGO.BMP": bytes(range(256)) * 3,
                 "sub/EMPTY.TXT": b"", "sub/LONGFILENAME.DATA": b"long\n"}
        control = "MAP.DAT\nHELP.TXT\nLOGO.BMP\nsub\\EMPTY.TXT\nsub\\LONGFILENAME.DATA\n"
        runs = [([], {}), (["-ebmp=pcx"], {"extensions": {"bmp": "pcx"}}), (["-s"], {"record_paths": True})]
        for options, rules in runs:
            with self.subTest(options=options):
                bale_path = self.pack(files, control, options)
                with baler_reader.open(bale_path) as bale:
                    self.assertEqual(len(bale), len(files))
                    ids = [entry.id for entry in bale]
                    self.assertEqual(ids, sorted(ids))
                    for line in control.split():
                        (entry,) = bale.find(line, **rules)
                        self.assertEqual(entry.id, baler_reader.id_of(line, **rules)[1])
                        self.assertEqual(bale.read(entry), files[line.replace("\\", "/")])


class FailureTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_codes_and_messages(self):
        missing = os.path.join(self.folder.name, "missing.bal")
        damaged = os.path.join(self.folder.name, "damaged.bal")
        with open(damaged, "wb") as out:
            out.write(worked_example_bytes()[:100])
        cases = [
            (missing, 2, missing + ": cannot open: No such file or directory"),
            (self.folder.name, 2, self.folder.name + ": not a regular file"),
            (damaged, 4, damaged + ": length 100 is not 6 + 12 x 3 + 321"),
        ]
        for path, status, message in cases:
            with self.subTest(path=path):
                with self.assertRaises(baler_reader.Error) as caught:
                    baler_reader.open(path)
                self.assertEqual((caught.exception.status, str(caught.exception)), (status, message))
        with self.assertRaises(baler_reader.Error) as caught:
            baler_reader.BaleFile.from_bytes(b"\x01\x00")
        self.assertEqual(caught.exception.status, 4)

    def test_entry_of_another_file(self):
        with baler_reader.BaleFile.from_bytes(worked_example_bytes()) as bale:
            with self.assertRaises(baler_reader.Error) as caught:
                bale.read(baler_reader.Entry(bale[0].id, bale[0].offset, bale[0].size + 1))
            self.assertEqual((caught.exception.status, caught.exception.message),
                             (1, "no such entry in this bale file"))
        with self.assertRaises(ValueError):
            len(bale)


if __name__ == "__main__":
    unittest.main()
