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
    with baler_reader.open("game.bal", mapped=True) as bale:
        view = bale.view(bale.find("help.txt")[0])  # a read-only memoryview
    baler_reader.id_of("help.txt")  # ('HELP.TXT', -185540930)

Failures raise Error, the common base: FileError (an OSError, errno and
filename set: FileNotFoundError for a missing file, PermissionError for an
unreadable one) when the file cannot be opened, read or mapped, and
DamagedError or ArgumentError (ValueErrors) for a file that is not a sound
bale file or an entry that is not the file's.

A BaleFile may be used from several threads at once: the library reads by
offset and releases the interpreter's lock while it reads. close() (or the
end of a with block) while another thread is in a call, or while a view of a
mapped file is alive, releases the file only once that call has returned and
every view is gone.

The library is loaded from the path in the environment variable
BALER_READER_LIBRARY when it is set, else by its soname.
"""

import ctypes
import errno as _errno
import os

__all__ = ["Entry", "Error", "FileError", "DamagedError", "ArgumentError", "BaleFile", "open", "id_of"]

# The baler_status values of <baler/reader.h>.
_ARGUMENT, _OPEN, _READ, _DAMAGED = 1, 2, 3, 4

ID_NAME_CAPACITY = 81


class Error(Exception):
    """A failure of the reader library: `status` is its code (the
    baler_status values of <baler/reader.h>), `message` its one-line text,
    led by the file's name where there is one."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message

    def __str__(self):
        return self.message


class FileError(Error, OSError):
    """The file cannot be opened, read or mapped (status 2 or 3). An
    OSError with `errno`, `strerror` and `filename` set; raised as the
    subclass of the OSError subclass Python gives that errno (so that
    `except FileNotFoundError` catches a missing file)."""

    def __init__(self, status, message, error, strerror, filename):
        super().__init__(status, message)
        self.errno = error
        self.strerror = strerror
        self.filename = filename


class DamagedError(Error, ValueError):
    """The bytes are not a sound bale file (status 4)."""


class ArgumentError(Error, ValueError):
    """An entry that is not one of the file's, or a bale file not mapped
    where its bytes are wanted in place (status 1)."""


# The errno of each strerror text, for the reason in a library message.
_ERRNO_OF = {os.strerror(code): code for code in sorted(_errno.errorcode, reverse=True)}
# FileError joined with each OSError subclass, made when first raised.
_FILE_ERRORS = {}


def _file_error(status, message, filename):
    """The FileError for a message of the library ("PATH: cannot open:
    REASON", "PATH: not a regular file", ...)."""
    reason = message
    for words in (": cannot open: ", ": cannot read: ", ": cannot map: "):
        if words in message:
            reason = message.rsplit(words, 1)[1]
            break
    if reason in _ERRNO_OF:
        error = _ERRNO_OF[reason]
    elif message.endswith(": not a regular file"):
        reason = "not a regular file"
        error = _errno.EISDIR if filename is not None and os.path.isdir(filename) else _errno.EINVAL
    else:  # the file shrank
        error = _errno.EIO
    base = type(OSError(error, reason))
    if base not in _FILE_ERRORS:
        _FILE_ERRORS[base] = FileError if base is OSError else type(
            base.__name__, (FileError, base), {"__module__": __name__, "__doc__": FileError.__doc__})
    return _FILE_ERRORS[base](status, message, error, reason, filename)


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
        "baler_open_mapped": (status, [ctypes.c_char_p, ctypes.POINTER(handle)]),
        "baler_open_memory": (status, [ctypes.c_char_p, size, ctypes.POINTER(handle)]),
        "baler_close": (None, [handle]),
        "baler_entry_count": (size, [handle]),
        "baler_entry_at": (status, [handle, size, ctypes.POINTER(Entry)]),
        "baler_find": (status, [handle, ctypes.c_int32, ctypes.POINTER(size), ctypes.POINTER(size)]),
        "baler_find_name": (status, [handle, ctypes.c_char_p, ctypes.POINTER(_Rules), ctypes.POINTER(size),
                                     ctypes.POINTER(size)]),
        "baler_read": (status, [handle, ctypes.POINTER(Entry), ctypes.c_void_p, size, ctypes.POINTER(size)]),
        "baler_entry_data": (status, [handle, ctypes.POINTER(Entry), ctypes.POINTER(ctypes.c_void_p),
                                      ctypes.POINTER(size)]),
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


def _check(status, filename=None):
    """Raises the failure of a call that returned `status`: a FileError
    (naming `filename`, the path as the caller gave it), DamagedError,
    ArgumentError or Error."""
    if status == 0:
        return
    message = _library.baler_last_error().decode("utf-8", "replace")
    if status in (_OPEN, _READ):
        raise _file_error(status, message, filename)
    if status == _DAMAGED:
        raise DamagedError(status, message)
    if status == _ARGUMENT:
        raise ArgumentError(status, message)
    raise Error(status, message)


class _Handle:
    """The library's reader, closed when the last reference goes: the
    BaleFile's, a call's in progress on another thread, a view's."""

    __slots__ = ("value", "__weakref__")

    def __init__(self, value):
        self.value = value

    def __del__(self):
        if self.value and _library is not None:
            _library.baler_close(self.value)
            self.value = None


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
    count. Usable as a context manager; close() releases the file (see the
    module's notes on threads and views)."""

    def __init__(self, handle, filename=None):
        self._owner = _Handle(handle.value if isinstance(handle, ctypes.c_void_p) else handle)
        self._filename = filename

    @classmethod
    def from_bytes(cls, data):
        """Reads a bale file held in `data` (bytes): a copy, whose entries
        view() gives in place. Raises DamagedError."""
        handle = ctypes.c_void_p()
        data = bytes(data)
        _check(_library.baler_open_memory(data, len(data), ctypes.byref(handle)))
        return cls(handle)

    def close(self):
        self._owner = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def _open_handle(self):
        owner = self._owner
        if owner is None:
            raise ValueError("the bale file is closed")
        return owner

    def __len__(self):
        return _library.baler_entry_count(self._open_handle().value)

    def __getitem__(self, index):
        owner = self._open_handle()
        count = _library.baler_entry_count(owner.value)
        if index < 0:
            index += count
        entry = Entry()
        if not 0 <= index < count:
            raise IndexError("entry index out of range")
        _check(_library.baler_entry_at(owner.value, index, ctypes.byref(entry)))
        return entry

    def __iter__(self):
        for index in range(len(self)):
            yield self[index]

    def _range(self, first, count):
        return [self[index] for index in range(first.value, first.value + count.value)]

    def find_id(self, identifier):
        """Every entry with this ID (a list, empty when there is none)."""
        first, count = ctypes.c_size_t(), ctypes.c_size_t()
        _check(_library.baler_find(self._open_handle().value, identifier, ctypes.byref(first), ctypes.byref(count)))
        return self._range(first, count)

    def find(self, name, record_paths=False, extensions={}):
        """Every entry of `name` as baler hashes it under the packing run's
        "-s" (`record_paths`) and "-e" pairs (`extensions`): a list, empty
        when there is none."""
        first, count = ctypes.c_size_t(), ctypes.c_size_t()
        _check(_library.baler_find_name(self._open_handle().value, _text(name),
                                        ctypes.byref(_rules(record_paths, extensions)), ctypes.byref(first),
                                        ctypes.byref(count)))
        return self._range(first, count)

    def read(self, entry):
        """The bytes of `entry`, one of this file's (a copy). Raises
        ArgumentError (an entry of another file) or FileError (a failed
        read)."""
        owner = self._open_handle()
        buffer = ctypes.create_string_buffer(max(entry.size, 1))
        size = ctypes.c_size_t()
        _check(_library.baler_read(owner.value, ctypes.byref(entry), buffer, entry.size, ctypes.byref(size)),
               self._filename)
        return buffer.raw[:size.value]

    def view(self, entry):
        """The bytes of `entry` in place, without a copy: a read-only
        memoryview (format "B") into the mapped file, for a file opened
        with mapped=True or made by from_bytes. The file stays mapped while
        the view lives, even after close(). Raises ArgumentError (an entry
        of another file, a file opened without mapped=True).

        A mapped file that another process shortens ends this process with
        SIGBUS when a view touches a page the file no longer holds: read()
        on a file opened without mapped=True is the safe choice for files
        that others may change."""
        owner = self._open_handle()
        where, size = ctypes.c_void_p(), ctypes.c_size_t()
        _check(_library.baler_entry_data(owner.value, ctypes.byref(entry), ctypes.byref(where), ctypes.byref(size)))
        if size.value == 0:
            return memoryview(b"")
        array = (ctypes.c_ubyte * size.value).from_address(where.value)
        array._owner = owner  # the reader lives as long as the view
        return memoryview(array).cast("B").toreadonly()


def open(path, mapped=False):
    """Opens the bale file at `path` (str, bytes or a path object) and
    checks its layout; with `mapped`, maps the whole file so that view()
    gives entries in place (see view() for what a mapped file cannot
    promise). Raises FileError when it cannot be opened, read or mapped,
    DamagedError when it is not a sound bale file."""
    handle = ctypes.c_void_p()
    name = os.fspath(path)
    opener = _library.baler_open_mapped if mapped else _library.baler_open
    _check(opener(_text(name), ctypes.byref(handle)), name)
    return BaleFile(handle, name)
