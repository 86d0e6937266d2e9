# SPDX-License-Identifier: MIT
"""baler_reader against the built library and the built baler: the worked
example's IDs, a round trip through bale files that baler packed (default
rules, "-e" pairs, "-s"), and the failures' codes.

Run with the standard runner from the source folder:
    BALER_READER_LIBRARY=build/default/libbaler-reader.so.1 BALER_PROGRAM=build/default/baler \
    PYTHONPATH=python python3 -m unittest discover -s python/tests
"""

import errno
import os
import struct
import subprocess
import tempfile
import threading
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


def tiled(count, entries):
    """A file whose header says `count`, with `entries` entries of one byte
    (IDs and offsets 0 to entries - 1), otherwise consistent."""
    index = b"".join(struct.pack("<3I", k, k, 1) for k in range(entries))
    return struct.pack("<HI", count, entries) + index + b"x" * entries


class ErrorClassTest(unittest.TestCase):
    """I/O failures are OSErrors (errno, filename), the rest ValueErrors,
    all of them baler_reader.Error."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_io_failures_are_os_errors(self):
        missing = os.path.join(self.folder.name, "missing.bal")
        for mapped in (False, True):
            with self.subTest(mapped=mapped):
                try:
                    baler_reader.open(missing, mapped=mapped)
                    self.fail("opened")
                except OSError as caught:  # what a caller of open() catches for any file
                    self.assertIsInstance(caught, FileNotFoundError)
                    self.assertIsInstance(caught, baler_reader.FileError)
                    self.assertIsInstance(caught, baler_reader.Error)
                    self.assertEqual((caught.errno, caught.strerror, caught.filename),
                                     (errno.ENOENT, os.strerror(errno.ENOENT), missing))
                    self.assertEqual((caught.status, str(caught)), (2, missing + ": cannot open: No such file or directory"))
                with self.assertRaises(IsADirectoryError) as caught:
                    baler_reader.open(self.folder.name, mapped=mapped)
                self.assertEqual((caught.exception.errno, caught.exception.filename, str(caught.exception)),
                                 (errno.EISDIR, self.folder.name, self.folder.name + ": not a regular file"))
        # bytes and path objects are kept as the caller gave them.
        with self.assertRaises(FileNotFoundError) as caught:
            baler_reader.open(os.fsencode(missing))
        self.assertEqual(caught.exception.filename, os.fsencode(missing))

    def test_an_unreadable_file_is_a_permission_error(self):
        if os.geteuid() == 0:
            self.skipTest("root reads every file: no permission error to be had")
        path = os.path.join(self.folder.name, "locked.bal")
        with open(path, "wb") as out:
            out.write(worked_example_bytes())
        os.chmod(path, 0)
        with self.assertRaises(PermissionError) as caught:
            baler_reader.open(path)
        self.assertEqual((caught.exception.errno, caught.exception.filename), (errno.EACCES, path))

    def test_a_file_cut_under_an_open_reader_fails_its_read(self):
        path = os.path.join(self.folder.name, "game.bal")
        with open(path, "wb") as out:
            out.write(worked_example_bytes())
        with baler_reader.open(path) as bale:
            os.truncate(path, 50)
            with self.assertRaises(OSError) as caught:
                bale.read(bale[2])
            self.assertIsInstance(caught.exception, baler_reader.FileError)
            self.assertEqual((caught.exception.status, caught.exception.errno, caught.exception.filename,
                              str(caught.exception)), (3, errno.EIO, path, path + ": cannot read: the file shrank"))

    def test_format_and_argument_failures_are_value_errors(self):
        damaged = os.path.join(self.folder.name, "damaged.bal")
        with open(damaged, "wb") as out:
            out.write(worked_example_bytes()[:100])
        with self.assertRaises(ValueError) as caught:
            baler_reader.open(damaged)
        self.assertIsInstance(caught.exception, baler_reader.DamagedError)
        self.assertNotIsInstance(caught.exception, OSError)
        self.assertEqual(str(caught.exception), damaged + ": length 100 is not 6 + 12 x 3 + 321")
        with baler_reader.BaleFile.from_bytes(worked_example_bytes()) as bale:
            with self.assertRaises(ValueError) as caught:
                bale.read(baler_reader.Entry(1, 0, 1))
            self.assertIsInstance(caught.exception, baler_reader.ArgumentError)

    def test_counts_as_verify_reads_them(self):
        # As unbale verify and the C interface: 16 bits, never negative, 1 to 16,383.
        cases = [(16383, 16383, None), (16384, 16384, "entry count 16384 is above 16383"),
                 (40000, 40000, "entry count 40000 is above 16383"), (65535, 1, "entry count 65535 is above 16383"),
                 (0, 1, "entry count 0 is below 1")]
        for count, entries, refusal in cases:
            path = os.path.join(self.folder.name, "c%d.bal" % count)
            with open(path, "wb") as out:
                out.write(tiled(count, entries))
            for mapped in (False, True):
                with self.subTest(count=count, mapped=mapped):
                    if refusal is None:
                        with baler_reader.open(path, mapped=mapped) as bale:
                            self.assertEqual(len(bale), count)
                        continue
                    with self.assertRaises(baler_reader.DamagedError) as caught:
                        baler_reader.open(path, mapped=mapped)
                    self.assertEqual((caught.exception.status, str(caught.exception)), (4, path + ": " + refusal))


class MappedAndThreadsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.contents = [bytes((k * 31 + i * 7) % 251 for i in range((k * 7919) % 3000)) for k in range(600)]
        index, data = b"", b""
        for k, content in enumerate(self.contents):
            index += struct.pack("<iii", 2 * k - 600, len(data), len(content))
            data += content
        self.path = os.path.join(self.folder.name, "many.bal")
        with open(self.path, "wb") as out:
            out.write(struct.pack("<HI", len(self.contents), len(data)) + index + data)

    def test_views_are_read_only_and_outlive_close(self):
        with baler_reader.open(self.path, mapped=True) as bale:
            views = [bale.view(entry) for entry in bale]
            self.assertEqual([bytes(v) for v in views], self.contents)
            self.assertTrue(all(v.readonly and v.format == "B" for v in views))
            with self.assertRaises(TypeError):
                views[1][0] = 0
        # Closed: the file stays mapped for the views that are alive.
        self.assertEqual([bytes(v) for v in views], self.contents)
        with self.assertRaises(ValueError):
            bale.view(baler_reader.Entry(0, 0, 0))
        with baler_reader.open(self.path) as bale:
            with self.assertRaises(baler_reader.ArgumentError) as caught:
                bale.view(bale[1])
            self.assertEqual(str(caught.exception), self.path + ": the bale file is not mapped")
        with baler_reader.BaleFile.from_bytes(worked_example_bytes()) as bale:
            self.assertEqual(bytes(bale.view(bale.find("help.txt")[0])), b"Help!")

    def test_eight_threads_read_one_file_at_once(self):
        for mapped in (False, True):
            with self.subTest(mapped=mapped), baler_reader.open(self.path, mapped=mapped) as bale:
                wrong = []

                def work(t):
                    for n in range(len(self.contents)):
                        k = (n * 37 + t * 101) % len(self.contents)
                        entry = bale[k]
                        got = [bale.read(entry)] + ([bytes(bale.view(entry))] if mapped else [])
                        if any(g != self.contents[k] for g in got) or bale.find_id(entry.id) != [entry]:
                            wrong.append(k)

                threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
                self.assertEqual(wrong, [])

    def test_close_while_other_threads_read(self):
        # Each reading thread ends with "closed" (ValueError) or reads the
        # right bytes; none reads from a reader that was released.
        for mapped in (False, True):
            with self.subTest(mapped=mapped):
                bale = baler_reader.open(self.path, mapped=mapped)
                entries = list(bale)
                outcomes = []
                started = threading.Barrier(5)

                def work():
                    started.wait()
                    try:
                        for _ in range(50):
                            for k, entry in enumerate(entries):
                                if bale.read(entry) != self.contents[k]:
                                    outcomes.append("wrong")
                                    return
                    except ValueError:
                        outcomes.append("closed")
                        return
                    outcomes.append("done")

                threads = [threading.Thread(target=work) for _ in range(4)]
                for thread in threads:
                    thread.start()
                started.wait()
                bale.close()
                for thread in threads:
                    thread.join()
                self.assertEqual(len(outcomes), 4)
                self.assertNotIn("wrong", outcomes)


if __name__ == "__main__":
    unittest.main()
