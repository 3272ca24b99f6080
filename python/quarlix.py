"""Reading and writing Refractor2 FinkelArchive 1.0 archives through libquarlix.

A thin ctypes wrapper over the C interface (quarlix/quarlix.h); nothing to
compile. The library is found through the environment variable
QUARLIX_LIBRARY (a path), beside this file, or on the system's library path.

    import quarlix
    with quarlix.open("game.qlx") as archive:
        for entry in archive.entries:
            print(entry.name, entry.c_size, entry.u_size)
        data = archive.read("data/a.txt")
        archive.extract("out")

    with quarlix.create("new.qlx") as writer:
        writer.add_file("readme.txt", "docs/readme.txt")
        writer.add_bytes(b"hello", "hello.txt")
        writer.commit()

Failures raise quarlix.Error, whose message is the tool's and whose status is
the C interface's status code.
"""

import ctypes
import ctypes.util
import os

__all__ = ["Error", "Archive", "Entry", "Writer", "open", "create", "add_to",
           "FULL_KEY", "DEMO_KEY", "version"]


def _load():
    candidates = []
    if os.environ.get("QUARLIX_LIBRARY"):
        candidates.append(os.environ["QUARLIX_LIBRARY"])
    here = os.path.dirname(os.path.abspath(__file__))
    for name in ("libquarlix.so.1", "libquarlix.so", "libquarlix.dylib", "libquarlix.dll",
                 "quarlix.dll"):
        candidates.append(os.path.join(here, name))
    found = ctypes.util.find_library("quarlix")
    if found:
        candidates.append(found)
    for candidate in candidates:
        if os.path.isabs(candidate) and not os.path.exists(candidate):
            continue
        try:
            return ctypes.CDLL(candidate)
        except OSError:
            continue
    raise ImportError("libquarlix not found: set QUARLIX_LIBRARY to its path")


_lib = _load()
_status = ctypes.c_int
_archive_p = ctypes.c_void_p
_writer_p = ctypes.c_void_p
_DATA_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
_PROGRESS_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_char_p,
                                ctypes.c_uint32, ctypes.c_uint32)


def _declare(name, result, *arguments):
    function = getattr(_lib, name)
    function.restype = result
    function.argtypes = list(arguments)
    return function


_u32 = ctypes.c_uint32
_u32_p = ctypes.POINTER(ctypes.c_uint32)
_size_p = ctypes.POINTER(ctypes.c_size_t)
_key_p = ctypes.POINTER(ctypes.c_ubyte)

_version_string = _declare("quarlix_version_string", ctypes.c_char_p)
_full_key = _declare("quarlix_full_key", _key_p)
_demo_key = _declare("quarlix_demo_key", _key_p)
_last_error = _declare("quarlix_last_error", ctypes.c_char_p)
_open = _declare("quarlix_open", _status, ctypes.c_char_p, ctypes.c_char_p,
                 ctypes.POINTER(_archive_p))
_close = _declare("quarlix_close", None, _archive_p)
_archive_type = _declare("quarlix_archive_type", _u32, _archive_p)
_entry_count = _declare("quarlix_entry_count", _u32, _archive_p)
_entry_name = _declare("quarlix_entry_name", ctypes.c_void_p, _archive_p, _u32, _size_p)
_entry_sizes = _declare("quarlix_entry_sizes", _status, _archive_p, _u32, _u32_p, _u32_p, _u32_p)
_find = _declare("quarlix_find", _status, _archive_p, ctypes.c_char_p, ctypes.c_size_t, _u32_p)
_read = _declare("quarlix_read", _status, _archive_p, _u32, ctypes.c_void_p, ctypes.c_size_t,
                 _size_p)
_stream = _declare("quarlix_stream", _status, _archive_p, _u32, _DATA_FN, ctypes.c_void_p, _u32_p)
_extract = _declare("quarlix_extract", _status, _archive_p, _u32, ctypes.c_char_p)
_extract_all = _declare("quarlix_extract_all", _status, _archive_p, ctypes.c_char_p,
                        _PROGRESS_FN, ctypes.c_void_p)
_writer_create = _declare("quarlix_writer_create", _status, ctypes.c_char_p, ctypes.c_char_p,
                          ctypes.POINTER(_writer_p))
_writer_open_for_add = _declare("quarlix_writer_open_for_add", _status, ctypes.c_char_p,
                                ctypes.c_char_p, ctypes.POINTER(_writer_p))
_writer_add_file = _declare("quarlix_writer_add_file", _status, _writer_p, ctypes.c_char_p,
                            ctypes.c_char_p)
_writer_add_bytes = _declare("quarlix_writer_add_bytes", _status, _writer_p, ctypes.c_char_p,
                             ctypes.c_size_t, ctypes.c_char_p)
_writer_add_folder = _declare("quarlix_writer_add_folder", _status, _writer_p, ctypes.c_char_p,
                              ctypes.c_int)
_writer_set_progress = _declare("quarlix_writer_set_progress", _status, _writer_p, _PROGRESS_FN,
                                ctypes.c_void_p)
_writer_commit = _declare("quarlix_writer_commit", _status, _writer_p)
_writer_free = _declare("quarlix_writer_free", None, _writer_p)

FULL_KEY = bytes(_full_key()[:8])
DEMO_KEY = bytes(_demo_key()[:8])
STATUS_CANCELLED = 10


def version():
    return _version_string().decode()


class Error(Exception):
    """A failure of libquarlix: status is the C status code, str() the message."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def _check(status):
    if status != 0:
        raise Error(status, _last_error().decode("utf-8", "surrogateescape"))


def _path(path):
    return os.fsencode(path)


def _name(name):
    return name if isinstance(name, bytes) else name.encode("utf-8", "surrogateescape")


def _key(key):
    key = FULL_KEY if key is None else bytes(key)
    if len(key) != 8:
        raise ValueError("a key is 8 bytes")
    return key


def _progress_callback(progress):
    if progress is None:
        return ctypes.cast(None, _PROGRESS_FN)

    def call(_context, index, name, c_size, u_size):
        try:
            return 1 if progress(index, name.decode("utf-8", "surrogateescape"), c_size,
                                 u_size) is False else 0
        except Exception:  # an exception in the callback stops the call
            return 1
    return _PROGRESS_FN(call)


class Entry:
    """One entry of an open archive: index, name (str), raw_name (bytes),
    c_size, u_size and offset."""

    __slots__ = ("index", "raw_name", "c_size", "u_size", "offset")

    def __init__(self, index, raw_name, c_size, u_size, offset):
        self.index = index
        self.raw_name = raw_name
        self.c_size = c_size
        self.u_size = u_size
        self.offset = offset

    @property
    def name(self):
        return self.raw_name.decode("utf-8", "surrogateescape")

    def __repr__(self):
        return "Entry(%r, c_size=%d, u_size=%d)" % (self.name, self.c_size, self.u_size)


class _Handle:
    """A handle of the library, freed by close, at the end of a with block, or
    when the object goes."""

    _handle = None
    _free = None

    def close(self):
        if self._handle:
            type(self)._free(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        self.close()


class Archive(_Handle):
    """An open archive. Use quarlix.open(path, key=None)."""

    _free = _close

    def __init__(self, path, key=None):
        handle = _archive_p()
        _check(_open(_path(path), _key(key), ctypes.byref(handle)))
        self._handle = handle
        self.type = _archive_type(handle)
        self.entries = []
        for index in range(_entry_count(handle)):
            length = ctypes.c_size_t()
            pointer = _entry_name(handle, index, ctypes.byref(length))
            c_size, u_size, offset = _u32(), _u32(), _u32()
            _check(_entry_sizes(handle, index, ctypes.byref(c_size), ctypes.byref(u_size),
                                ctypes.byref(offset)))
            self.entries.append(Entry(index, ctypes.string_at(pointer, length.value),
                                      c_size.value, u_size.value, offset.value))

    def _index(self, name):
        if isinstance(name, int):
            return name
        raw = _name(name)
        index = _u32()
        _check(_find(self._handle, raw, len(raw), ctypes.byref(index)))
        return index.value

    def read(self, name):
        """The whole file of the entry name (or index), as bytes."""
        index = self._index(name)
        buffer = ctypes.create_string_buffer(max(1, self.entries[index].u_size))
        produced = ctypes.c_size_t()
        _check(_read(self._handle, index, buffer, self.entries[index].u_size,
                     ctypes.byref(produced)))
        return buffer.raw[:produced.value]

    def stream(self, name, write):
        """Hands the entry's bytes to write(bytes) in pieces; returns the total."""
        def call(_context, data, size):
            try:
                write(ctypes.string_at(data, size))
                return 0
            except Exception:
                return 1
        produced = _u32()
        _check(_stream(self._handle, self._index(name), _DATA_FN(call), None,
                       ctypes.byref(produced)))
        return produced.value

    def extract(self, destination=".", name=None, progress=None):
        """Extracts every entry, or only name, below the existing folder
        destination, as quarlix -d does. progress(index, name, c_size, u_size)
        may return False to stop."""
        if name is not None:
            _check(_extract(self._handle, self._index(name), _path(destination)))
            return
        _check(_extract_all(self._handle, _path(destination), _progress_callback(progress), None))


class Writer(_Handle):
    """A new archive, or entries to add to one; nothing is written before
    commit(). Use quarlix.create(path) or quarlix.add_to(path)."""

    _free = _writer_free

    def __init__(self, path, key=None, adding=False):
        handle = _writer_p()
        start = _writer_open_for_add if adding else _writer_create
        _check(start(_path(path), _key(key), ctypes.byref(handle)))
        self._handle = handle
        self._progress = None

    def add_file(self, path, stored_name):
        _check(_writer_add_file(self._handle, _path(path), _name(stored_name)))

    def add_bytes(self, data, stored_name):
        data = bytes(data)
        _check(_writer_add_bytes(self._handle, data, len(data), _name(stored_name)))

    def add_folder(self, path, keep_folder_name=True):
        _check(_writer_add_folder(self._handle, _path(path), 1 if keep_folder_name else 0))

    def commit(self, progress=None):
        """Writes the archive. progress(index, name, c_size, u_size) may return
        False to cancel; the old archive then stays as it was."""
        self._progress = _progress_callback(progress)
        _check(_writer_set_progress(self._handle, self._progress, None))
        _check(_writer_commit(self._handle))


def open(path, key=None):  # noqa: A001 - the module's natural verb
    return Archive(path, key)


def create(path, key=None):
    return Writer(path, key, adding=False)


def add_to(path, key=None):
    return Writer(path, key, adding=True)
