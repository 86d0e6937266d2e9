# SPDX-License-Identifier: MIT
"""Reads bale files: the entries of one, found by ID or by name, and their bytes.

A thin layer (ctypes) over the C interface of the shared reader library
libbaler-reader.so.1, so that names become IDs exactly as baler makes them.
ctypes rather than a compiled extension: the module is plain Python, one
package for every Python 3 version and architecture, and the C interface
stays the library's one boundary::

    import baler_reader
    with baler_reader.open("game.bal") as bale:
        for entry in bale:
            print(entry.id, entry.offset, entry.size)
        (logo,) = bale.find("logo.bmp", extensions={"bmp": "pcx"})
        data = bale.read(logo)
    baler_reader.id_of("help.txt")  # ('HELP.TXT', -185540930)

The library is loaded from the path in the environment variable
BALER_READER_LIBRARY when it is set, else by its soname.
"""

import ctypes
import os

__all__ = ["Entry", "Error", "BaleFile", "open", "id_of"]

ID_NAME_CAPACITY = 81


class Error(Exception):
    """A failure of the reader library: `status` is its code (the
    baler_status values of <baler/reader.h>), `message` its one-line text,
    led by the file's name where there is one."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


class Entry(ctypes.Structure):
    """One index entry: `id` (signed 32 bits), `offset` (from the start of
    the data area) and `size`, as the bale file holds them."""

    _fields_ = [("id", ctypes.c_int32), ("offset", ctypes.c_int32), ("size", ctypes.c_int32)]

    def __eq__(self, other):
        return isinstance(other, Entry) and (self.id, self.offset, self.size) == (other.id, other.offset, other.size)

    def __hash__(self):
        return hash((self.id, self.offset, self.size))

    def __repr__(self):
        return "Entry(id=%d, offset=%d, size=%d)" % (self.id, self.offset, self.size)


class _Pair(ctypes.Structure):
    _fields_ = [("from_", ctypes.c_char_p), ("to", ctypes.c_char_p)]


class _Rules(ctypes.Structure):
    _fields_ = [("record_paths", ctypes.c_int), ("extensions", ctypes.POINTER(_Pair)),
                ("extension_count", ctypes.c_size_t)]


def _load():
    library = ctypes.CDLL(os.environ.get("BALER_READER_LIBRARY") or "libbaler-reader.so.1")
    status = ctypes.c_int
    handle = ctypes.c_void_p
    size = ctypes.c_size_t
    signatures = {
        "baler_open": (status, [ctypes.c_char_p, ctypes.POINTER(handle)]),
        "baler_open_memory": (status, [ctypes.c_char_p, size, ctypes.POINTER(handle)]),
        "baler_close": (None, [handle]),
        "baler_entry_count": (size, [handle]),
        "baler_entry_at": (status, [handle, size, ctypes.POINTER(Entry)]),
        "baler_find": (status, [handle, ctypes.c_int32, ctypes.POINTER(size), ctypes.POINTER(size)]),
        "baler_find_name": (status, [handle, ctypes.c_char_p, ctypes.POINTER(_Rules), ctypes.POINTER(size),
                                     ctypes.POINTER(size)]),
        "baler_read": (status, [handle, ctypes.POINTER(Entry), ctypes.c_void_p, size, ctypes.POINTER(size)]),
        "baler_id_name": (status, [ctypes.c_char_p, ctypes.POINTER(_Rules), ctypes.c_char_p, size,
                                   ctypes.POINTER(ctypes.c_int32)]),
        "baler_last_error": (ctypes.c_char_p, []),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


_library = _load()


def _text(value):
    """A name as bytes: str is encoded as UTF-8, bytes are taken as they are."""
    return value.encode("utf-8", "surrogateescape") if isinstance(value, str) else bytes(value)


def _check(status):
    if status != 0:
        raise Error(status, _library.baler_last_error().decode("utf-8", "replace"))


def _rules(record_paths, extensions):
    """The naming rules: "-s" and the "-e" pairs, a dict (in its order) or a
    sequence of (from, to) pairs as the packing run's user wrote them."""
    pairs = list(extensions.items()) if hasattr(extensions, "items") else list(extensions)
    array = (_Pair * max(len(pairs), 1))(*[_Pair(_text(f), _text(t)) for f, t in pairs])
    rules = _Rules(1 if record_paths else 0, array, len(pairs))
    rules._keep = array  # the pairs live as long as the rules
    return rules


def id_of(name, record_paths=False, extensions={}):
    """The ID name (str) and ID (signed 32-bit int) that baler gives `name`
    under its "-s" (`record_paths`) and "-e" pairs (`extensions`)."""
    buffer = ctypes.create_string_buffer(ID_NAME_CAPACITY)
    identifier = ctypes.c_int32()
    _check(_library.baler_id_name(_text(name), ctypes.byref(_rules(record_paths, extensions)), buffer,
                                  ID_NAME_CAPACITY, ctypes.byref(identifier)))
    return buffer.value.decode("utf-8", "surrogateescape"), identifier.value


class BaleFile:
    """An open bale file, its whole layout checked. Iterating gives its
    entries in file order (ascending signed order of ID); len() their
    count. Usable as a context manager; close() releases the file."""

    def __init__(self, handle):
        self._handle = handle

    @classmethod
    def from_bytes(cls, data):
        """Reads a bale file held in `data` (bytes). Raises Error."""
        handle = ctypes.c_void_p()
        data = bytes(data)
        _check(_library.baler_open_memory(data, len(data), ctypes.byref(handle)))
        return cls(handle)

    def close(self):
        if self._handle:
            _library.baler_close(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        self.close()

    def _open_handle(self):
        if not self._handle:
            raise ValueError("the bale file is closed")
        return self._handle

    def __len__(self):
        return _library.baler_entry_count(self._open_handle())

    def __getitem__(self, index):
        if index < 0:
            index += len(self)
        entry = Entry()
        if not 0 <= index < len(self):
            raise IndexError("entry index out of range")
        _check(_library.baler_entry_at(self._open_handle(), index, ctypes.byref(entry)))
        return entry

    def __iter__(self):
        for index in range(len(self)):
            yield self[index]

    def _range(self, first, count):
        return [self[index] for index in range(first.value, first.value + count.value)]

    def find_id(self, identifier):
        """Every entry with this ID (a list, empty when there is none)."""
        first, count = ctypes.c_size_t(), ctypes.c_size_t()
        _check(_library.baler_find(self._open_handle(), identifier, ctypes.byref(first), ctypes.byref(count)))
        return self._range(first, count)

    def find(self, name, record_paths=False, extensions={}):
        """Every entry of `name` as baler hashes it under the packing run's
        "-s" (`record_paths`) and "-e" pairs (`extensions`): a list, empty
        when there is none."""
        first, count = ctypes.c_size_t(), ctypes.c_size_t()
        _check(_library.baler_find_name(self._open_handle(), _text(name),
                                        ctypes.byref(_rules(record_paths, extensions)), ctypes.byref(first),
                                        ctypes.byref(count)))
        return self._range(first, count)

    def read(self, entry):
        """The bytes of `entry`, one of this file's. Raises Error (an entry
        of another file, a failed read)."""
        buffer = ctypes.create_string_buffer(max(entry.size, 1))
        size = ctypes.c_size_t()
        _check(_library.baler_read(self._open_handle(), ctypes.byref(entry), buffer, entry.size,
                                   ctypes.byref(size)))
        return buffer.raw[:size.value]


def open(path):
    """Opens the bale file at `path` (str, bytes or a path object) and
    checks its layout. Raises Error when it cannot be opened, read, or is
    not a sound bale file."""
    handle = ctypes.c_void_p()
    _check(_library.baler_open(_text(os.fspath(path)), ctypes.byref(handle)))
    return BaleFile(handle)
