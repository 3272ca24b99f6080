"""Reading and writing Refractor2 FinkelArchive 1.0 archives through libquarlix.

A ctypes package over the C interface (quarlix/quarlix.h); nothing to compile.
It feels like zipfile::

    import quarlix
    with quarlix.open("game.qlx") as archive:         # or open("game.qlx", "r")
        for entry in archive:
            print(entry.name, entry.c_size, entry.u_size)
        data = archive.read("data/a.txt")
        with archive.open("data/big.bin") as file:   # seekable, read-only
            file.seek(1 << 20)
            piece = file.read(4096)
        archive.extract("data/a.txt", "out")         # folders made as needed
        archive.extractall("out")

    with quarlix.open("new.qlx", "w") as writer:     # or quarlix.create("new.qlx")
        writer.add_file("readme.txt", "docs/readme.txt")
        writer.add_bytes(b"hello", "hello.txt")
    # written when the block ends, or at close(); not at all if the block raises

Failures raise quarlix.Error, whose str() is the tool's message (after the
archive's name where a failed read's message does not name it) and whose
status is the C interface's status code; its subclasses are also the Python
exception that fits: FileNotFoundError, PermissionError or IsADirectoryError
(OSError, with errno) for a file that cannot be opened, KeyError for a missing
member, ValueError for a refused argument, BadArchive for damage. An
exception raised in a callback (progress, a stream's write) stops the call and
is raised again as itself. Calls on a closed archive or writer raise
ValueError; closing waits for the calls of other threads in flight.

The library is found through the environment variable QUARLIX_LIBRARY (a
path), where it was installed beside this package, or by its soname
(libquarlix.so.1) on the system's library path.
"""

from __future__ import annotations

import contextlib
import ctypes
import ctypes.util
import errno as _errno
import io
import os
import threading
import weakref
from typing import (IO, Any, BinaryIO, Callable, Iterable, Iterator, List, NamedTuple, Optional,
                    Tuple, TypeVar, Union, overload)

try:
    from typing import Literal
except ImportError:  # Python 3.7
    Literal = None  # type: ignore

__version__ = "1.0.0"

__all__ = ["Error", "BadArchive", "ArchiveOSError", "ArchiveNotFoundError",
           "ArchivePermissionError", "ArchiveIsADirectoryError", "MemberNotFoundError",
           "InvalidArgument", "UnsafeName", "Archive", "Entry", "EntryFile", "Writer", "open",
           "create", "add_to", "delete", "delete_if", "compact", "Compacted", "FULL_KEY",
           "DEMO_KEY", "version", "__version__"]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Name = Union[str, bytes]
Member = Union[Name, int, "Entry"]
# progress(index, name, c_size, u_size); returning False stops the call.
Progress = Callable[[int, str, int, int], Optional[bool]]
# tested(index, name, message) of Archive.test: message None for a whole entry.
Tested = Callable[[int, str, Optional[str]], Optional[bool]]
# A damaged entry's name and message.
Damage = Tuple[str, str]
# byte_progress(done, total): bytes of the files done so far and in all, also
# within a large file; done only grows and ends at total. False stops the call.
ByteProgress = Callable[[int, int], Optional[bool]]

# Where the library lies, relative to this package's folder, once installed;
# set by cmake --install (it stays a placeholder in the sources).
_INSTALLED_LIBRARY_DIR = "@QUARLIX_PYTHON_TO_LIBRARY@"


def _load() -> ctypes.CDLL:
    here = os.path.dirname(os.path.abspath(__file__))
    names = ["libquarlix.so.1", "libquarlix.1.dylib", "quarlix.dll", "libquarlix.dll"]
    candidates = []
    if os.environ.get("QUARLIX_LIBRARY"):
        candidates.append(os.environ["QUARLIX_LIBRARY"])
    if not _INSTALLED_LIBRARY_DIR.startswith("@"):
        folder = os.path.normpath(os.path.join(here, _INSTALLED_LIBRARY_DIR))
        candidates += [os.path.join(folder, name) for name in names]
    candidates += [os.path.join(here, name) for name in names]
    candidates += names  # by soname, on the system's library path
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
    raise ImportError("libquarlix not found: install it (and run ldconfig) or set "
                      "QUARLIX_LIBRARY to its path")


_lib = _load()
_status = ctypes.c_int
_archive_p = ctypes.c_void_p
_writer_p = ctypes.c_void_p
_reader_p = ctypes.c_void_p
_DATA_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
_WRITE_AT_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_void_p,
                                ctypes.c_size_t)
_READ_AT_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_void_p,
                               ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t))
_PROGRESS_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_char_p,
                                ctypes.c_uint32, ctypes.c_uint32)
_BYTE_PROGRESS_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64,
                                     ctypes.c_uint64)


_TEST_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_char_p,
                            ctypes.c_int, ctypes.c_char_p)
# The name as a pointer: its bytes may hold zero bytes of their own.
_CHOOSE_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p,
                              ctypes.c_size_t)


def _declare(name: str, result: Any, *arguments: Any) -> Any:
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
_os_error = _declare("quarlix_os_error", ctypes.c_int, _archive_p)
_open = _declare("quarlix_open", _status, ctypes.c_char_p, ctypes.c_char_p,
                 ctypes.POINTER(_archive_p))
_open_memory = _declare("quarlix_open_memory", _status, ctypes.c_void_p, ctypes.c_size_t,
                        ctypes.c_char_p, ctypes.POINTER(_archive_p))
_open_callbacks = _declare("quarlix_open_callbacks", _status, _READ_AT_FN, ctypes.c_uint64,
                           ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p,
                           ctypes.POINTER(_archive_p))
_close = _declare("quarlix_close", None, _archive_p)
_archive_type = _declare("quarlix_archive_type", _u32, _archive_p)
_entry_count = _declare("quarlix_entry_count", _u32, _archive_p)
_entry_name = _declare("quarlix_entry_name", ctypes.c_void_p, _archive_p, _u32, _size_p)
_entry_sizes = _declare("quarlix_entry_sizes", _status, _archive_p, _u32, _u32_p, _u32_p, _u32_p)
_extraction_name = _declare("quarlix_entry_extraction_name", _status, _archive_p, _u32,
                            ctypes.POINTER(ctypes.c_char_p), _size_p)
_find = _declare("quarlix_find", _status, _archive_p, ctypes.c_char_p, ctypes.c_size_t, _u32_p)
_stream = _declare("quarlix_stream", _status, _archive_p, _u32, _DATA_FN, ctypes.c_void_p, _u32_p)
_extract = _declare("quarlix_extract", _status, _archive_p, _u32, ctypes.c_char_p)
_extract_all = _declare("quarlix_extract_all_with_byte_progress", _status, _archive_p,
                        ctypes.c_char_p, _PROGRESS_FN, _BYTE_PROGRESS_FN, ctypes.c_void_p)
_extract_entries = _declare("quarlix_extract_entries", _status, _archive_p, _u32_p,
                            ctypes.c_size_t, ctypes.c_char_p, _PROGRESS_FN, _BYTE_PROGRESS_FN,
                            ctypes.c_void_p)
_test = _declare("quarlix_test", _status, _archive_p, _TEST_FN, ctypes.c_void_p, _u32_p)
_delete = _declare("quarlix_delete", _status, ctypes.c_char_p,
                   ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t, _u32_p)
_delete_chosen = _declare("quarlix_delete_chosen", _status, ctypes.c_char_p, _CHOOSE_FN,
                          ctypes.c_void_p, _u32_p)
_compact = _declare("quarlix_compact", _status, ctypes.c_char_p, _u32_p,
                    ctypes.POINTER(ctypes.c_uint64), ctypes.POINTER(ctypes.c_uint64))
_reader_open = _declare("quarlix_reader_open", _status, _archive_p, _u32,
                        ctypes.POINTER(_reader_p))
_reader_read = _declare("quarlix_reader_read", _status, _reader_p, ctypes.c_void_p,
                        ctypes.c_size_t, _size_p)
_reader_seek = _declare("quarlix_reader_seek", _status, _reader_p, ctypes.c_uint64)
_reader_close = _declare("quarlix_reader_close", None, _reader_p)
_writer_create = _declare("quarlix_writer_create", _status, ctypes.c_char_p, ctypes.c_char_p,
                          ctypes.POINTER(_writer_p))
_writer_create_callbacks = _declare("quarlix_writer_create_callbacks", _status, _WRITE_AT_FN,
                                    ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p,
                                    ctypes.POINTER(_writer_p))
_writer_open_for_add = _declare("quarlix_writer_open_for_add", _status, ctypes.c_char_p,
                                ctypes.c_char_p, ctypes.POINTER(_writer_p))
_writer_add_file = _declare("quarlix_writer_add_file", _status, _writer_p, ctypes.c_char_p,
                            ctypes.c_char_p)
_writer_add_bytes = _declare("quarlix_writer_add_bytes", _status, _writer_p, ctypes.c_char_p,
                             ctypes.c_size_t, ctypes.c_char_p)
_writer_add_folder = _declare("quarlix_writer_add_folder", _status, _writer_p, ctypes.c_char_p,
                              ctypes.c_int)
_writer_allow_repeated_names = _declare("quarlix_writer_allow_repeated_names", _status, _writer_p,
                                        ctypes.c_int)
_writer_set_progress = _declare("quarlix_writer_set_progress", _status, _writer_p, _PROGRESS_FN,
                                ctypes.c_void_p)
_writer_set_byte_progress = _declare("quarlix_writer_set_byte_progress", _status, _writer_p,
                                     _BYTE_PROGRESS_FN, ctypes.c_void_p)
_writer_commit = _declare("quarlix_writer_commit", _status, _writer_p)
_writer_free = _declare("quarlix_writer_free", None, _writer_p)

FULL_KEY = bytes(_full_key()[:8])
DEMO_KEY = bytes(_demo_key()[:8])

# The C interface's status codes, every one of enum quarlix_status (a test
# checks them against the header).
STATUS_OK = 0
STATUS_ARGUMENT = 1
STATUS_OPEN = 2
STATUS_FORMAT = 3
STATUS_DAMAGED = 4
STATUS_IO = 5
STATUS_UNSAFE_NAME = 6
STATUS_TOO_LARGE = 7
STATUS_NOT_FOUND = 8
STATUS_BUFFER_TOO_SMALL = 9
STATUS_CANCELLED = 10
STATUS_NO_MEMORY = 11
STATUS_STATE = 12
STATUS_UNSUPPORTED = 13

# What one read of an entry asks for at most, so that memory follows what an
# entry really holds, not what its directory record claims.
_READ_PIECE = 1 << 20


def version() -> str:
    """The version of the loaded library, "MAJOR.MINOR.PATCH"."""
    return str(_version_string().decode())


# ---- exceptions ---------------------------------------------------------------


class Error(Exception):
    """A failure of libquarlix: status is the C status code, str() the tool's
    message; archive names the archive of the call, where there is one."""

    archive: Optional[str] = None

    def __init__(self, status: int, message: str) -> None:
        super().__init__(message)
        self.status = status
        self.message = message

    def __str__(self) -> str:
        return self.message


class BadArchive(Error):
    """Not an archive, or a damaged one (or the wrong key)."""


class UnsafeName(Error):
    """An entry's name would lead outside the destination."""


class InvalidArgument(Error, ValueError):
    """An argument the library refuses (a bad stored name, an index out of range)."""


class ArchiveMemoryError(Error, MemoryError):
    """The library ran out of memory."""


class MemberNotFoundError(Error, KeyError):
    """No entry of the name asked for."""


class ArchiveOSError(Error, OSError):
    """A file or folder could not be opened, created, read or written; errno
    is the operating system's reason (None if it gave none)."""

    def __init__(self, status: int, message: str, error: int = 0,
                 filename: Optional[str] = None) -> None:
        OSError.__init__(self, error or None, message, filename)
        self.status = status
        self.message = message

    def __str__(self) -> str:
        return self.message


class ArchiveNotFoundError(ArchiveOSError, FileNotFoundError):
    """The file or folder does not exist (errno ENOENT)."""


class ArchivePermissionError(ArchiveOSError, PermissionError):
    """The file or folder may not be opened (errno EACCES or EPERM)."""


class ArchiveIsADirectoryError(ArchiveOSError, IsADirectoryError):
    """A folder where a file was expected (errno EISDIR)."""


_OS_ERRORS = {_errno.ENOENT: ArchiveNotFoundError, _errno.EACCES: ArchivePermissionError,
              _errno.EPERM: ArchivePermissionError, _errno.EISDIR: ArchiveIsADirectoryError}
_ERRORS = {STATUS_FORMAT: BadArchive, STATUS_DAMAGED: BadArchive, STATUS_UNSAFE_NAME: UnsafeName,
           STATUS_ARGUMENT: InvalidArgument, STATUS_NO_MEMORY: ArchiveMemoryError,
           STATUS_NOT_FOUND: MemberNotFoundError}
# Failures of reading an archive, whose messages may not say which one.
_READ_FAILURES = (STATUS_FORMAT, STATUS_DAMAGED, STATUS_IO)


def _error(status: int, filename: Optional[str] = None, handle: Any = None,
           archive: Optional[str] = None) -> Error:
    message = _last_error().decode("utf-8", "surrogateescape")
    if archive is not None and status in _READ_FAILURES and "'%s'" % archive not in message:
        message = "%s: %s" % (archive, message)
    error: Error
    if status in (STATUS_OPEN, STATUS_IO):
        code = _os_error(handle)
        error = _OS_ERRORS.get(code, ArchiveOSError)(status, message, code, filename)
    else:
        error = _ERRORS.get(status, Error)(status, message)
    error.archive = archive
    return error


def _check(status: int, filename: Optional[str] = None, handle: Any = None,
           archive: Optional[str] = None) -> None:
    if status != 0:
        raise _error(status, filename, handle, archive)


def _path(path: PathLike) -> bytes:
    raw = os.fsencode(path)
    if b"\0" in raw:
        raise ValueError("embedded null byte in path %r" % (path,))
    return raw


def _name(name: Name) -> bytes:
    raw = name if isinstance(name, bytes) else name.encode("utf-8", "surrogateescape")
    if b"\0" in raw:
        raise ValueError("embedded null byte in name %r" % (name,))
    return raw


def _key(key: Optional[bytes]) -> bytes:
    key = FULL_KEY if key is None else bytes(key)
    if len(key) != 8:
        raise ValueError("a key is 8 bytes")
    return key


# ---- calls and close across threads ---------------------------------------------


class _Gate:
    """Keeps a handle's calls and its close apart: calls run side by side (or
    one at a time, serial), close() waits for those in flight and every call
    after it raises ValueError. A close from within a call of the same handle
    (from a callback) raises RuntimeError instead of waiting for itself."""

    def __init__(self, closed_message: str, serial: bool) -> None:
        self._condition = threading.Condition()
        self._calls = 0
        self._owner: Optional[int] = None  # the thread running a serial call
        self._open = True
        self._serial = serial
        self._inside = threading.local()  # this thread's depth in calls and callbacks
        self.closed_message = closed_message

    def _depth(self) -> int:
        return int(getattr(self._inside, "depth", 0))

    @contextlib.contextmanager
    def call(self) -> Iterator[None]:
        me = threading.get_ident()
        with self._condition:
            if not self._open:
                raise ValueError(self.closed_message)
            if self._serial and self._owner != me:
                self._condition.wait_for(lambda: self._calls == 0 or not self._open)
                if not self._open:
                    raise ValueError(self.closed_message)
                self._owner = me
            self._calls += 1
        self._inside.depth = self._depth() + 1
        try:
            yield
        finally:
            self._inside.depth = self._depth() - 1
            with self._condition:
                self._calls -= 1
                if self._calls == 0:
                    self._owner = None
                    self._condition.notify_all()

    @contextlib.contextmanager
    def callback(self) -> Iterator[None]:
        """Marks the thread as inside a call while a callback of it runs (the
        library may run callbacks on threads of its own)."""
        self._inside.depth = self._depth() + 1
        try:
            yield
        finally:
            self._inside.depth = self._depth() - 1

    def close(self) -> bool:
        """Refuses new calls and waits for those in flight; False if closed before."""
        if self._depth() > 0:
            raise RuntimeError("cannot close from within a call on the same object "
                               "(a callback); close it after the call returns")
        with self._condition:
            if not self._open:
                return False
            self._open = False
            self._condition.wait_for(lambda: self._calls == 0)
            return True

    @property
    def open(self) -> bool:
        return self._open


class _Callback:
    """Keeps the exception a callback raised, so that the call it stopped
    raises it again as itself once back on the caller's side."""

    def __init__(self, gate: Optional[_Gate] = None) -> None:
        self.raised: Optional[BaseException] = None
        self.gate = gate

    def stopped(self, error: BaseException) -> int:
        if self.raised is None:
            self.raised = error
        return 1

    def running(self) -> Any:
        return self.gate.callback() if self.gate is not None else contextlib.nullcontext()

    def reraise(self) -> None:
        if self.raised is not None:
            raised, self.raised = self.raised, None
            raise raised


def _progress_callback(progress: Optional[Progress], guard: _Callback) -> Any:
    if progress is None:
        return _PROGRESS_FN(0)  # none: a null function pointer
    report = progress

    def call(_context: Any, index: int, name: bytes, c_size: int, u_size: int) -> int:
        try:
            with guard.running():
                answer = report(index, name.decode("utf-8", "surrogateescape"), c_size, u_size)
            return 1 if answer is False else 0
        except BaseException as error:  # noqa: B902 - raised again by the caller
            return guard.stopped(error)
    return _PROGRESS_FN(call)


def _byte_progress_callback(progress: Optional[ByteProgress], guard: _Callback) -> Any:
    if progress is None:
        return _BYTE_PROGRESS_FN(0)  # none: a null function pointer
    report = progress

    def call(_context: Any, done: int, total: int) -> int:
        try:
            with guard.running():
                answer = report(done, total)
            return 1 if answer is False else 0
        except BaseException as error:  # noqa: B902 - raised again by the caller
            return guard.stopped(error)
    return _BYTE_PROGRESS_FN(call)


_Self = TypeVar("_Self", bound="_Handle")


class _Handle:
    """A handle of the library, freed by close, at the end of a with block, or
    when the object goes."""

    _handle: Any = None
    _gate: _Gate

    @staticmethod
    def _free(handle: Any) -> None:
        raise NotImplementedError

    @contextlib.contextmanager
    def _call(self) -> Iterator[Any]:
        """The handle, for one call into the library; ValueError once closed."""
        with self._gate.call():
            yield self._handle

    def _live(self) -> None:
        if not self._gate.open:
            raise ValueError(self._gate.closed_message)

    @property
    def closed(self) -> bool:
        return not self._gate.open

    def _release(self) -> None:
        """Refuses new calls, waits for those in flight, then frees the handle."""
        if self._gate.close():
            self._closed()

    def _closed(self) -> None:
        """Frees the handle, once no call can reach it."""
        if self._handle:
            handle, self._handle = self._handle, None
            type(self)._free(handle)

    def close(self) -> None:
        self._release()

    def __enter__(self: _Self) -> _Self:
        return self

    def __exit__(self, kind: Optional[type], value: Optional[BaseException],
                 traceback: Any) -> None:
        self.close()

    def __del__(self) -> None:
        # Nothing may call in any more; a writer never written is abandoned.
        if getattr(self, "_gate", None) is not None:
            self._release()


# ---- reading -------------------------------------------------------------------


class Entry:
    """One entry of an open archive: index, name (str), raw_name (bytes, as
    stored), c_size (stored, compressed), u_size (the file's declared size)
    and offset. filename, file_size and compress_size are zipfile's names."""

    __slots__ = ("index", "raw_name", "c_size", "u_size", "offset")

    def __init__(self, index: int, raw_name: bytes, c_size: int, u_size: int,
                 offset: int) -> None:
        self.index = index
        self.raw_name = raw_name
        self.c_size = c_size
        self.u_size = u_size
        self.offset = offset

    @property
    def name(self) -> str:
        return self.raw_name.decode("utf-8", "surrogateescape")

    @property
    def filename(self) -> str:
        return self.name

    @property
    def file_size(self) -> int:
        return self.u_size

    @property
    def compress_size(self) -> int:
        return self.c_size

    def is_dir(self) -> bool:
        """Always False: an archive stores files only."""
        return False

    def __repr__(self) -> str:
        return "Entry(%r, c_size=%d, u_size=%d)" % (self.name, self.c_size, self.u_size)


class EntryFile(io.RawIOBase):
    """The bytes of one entry as a read-only, seekable binary file, read on
    demand from the archive (Archive.open returns one, buffered). Seeking
    back or far ahead in a large entry does not decode it from its start.
    Closing the archive closes it; reads then raise ValueError."""

    def __init__(self, archive: "Archive", entry: Entry) -> None:
        super().__init__()
        self._archive = archive
        self._entry = entry
        self._lock = threading.Lock()  # one call of the reader at a time, and its close
        self.name = entry.name
        handle = _reader_p()
        self._reader: Any = None
        with archive._call() as archive_handle:
            archive._check(_reader_open(archive_handle, entry.index, ctypes.byref(handle)))
        self._reader = handle
        self._position = 0

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        view = memoryview(buffer).cast("B")
        with self._lock:
            self._live()
            if len(view) == 0:
                return 0
            target = (ctypes.c_char * len(view)).from_buffer(view)
            got = ctypes.c_size_t()
            with self._archive._call():
                self._archive._check(_reader_read(self._reader, target, len(view),
                                                  ctypes.byref(got)))
            self._position += got.value
            return got.value

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        with self._lock:
            self._live()
            if whence == io.SEEK_CUR:
                offset += self._position
            elif whence == io.SEEK_END:
                offset += self._entry.u_size
            elif whence != io.SEEK_SET:
                raise ValueError("whence must be SEEK_SET, SEEK_CUR or SEEK_END")
            if offset < 0:
                raise ValueError("negative seek position %d" % offset)
            with self._archive._call():
                self._archive._check(_reader_seek(self._reader, offset))
            self._position = offset
            return offset

    def tell(self) -> int:
        self._live()
        return self._position

    def close(self) -> None:
        with self._lock:
            if self._reader:
                _reader_close(self._reader)
                self._reader = None
        super().close()

    def _live(self) -> None:
        if not self._reader:
            raise ValueError("I/O operation on a closed entry file")

    def __repr__(self) -> str:
        return "<quarlix.EntryFile %r%s>" % (self.name, " closed" if self.closed else "")

    def __del__(self) -> None:
        if getattr(self, "_reader", None):
            self.close()


class Archive(_Handle):
    """An open archive: iterate over its entries, look them up by name, read,
    open and extract them. Use quarlix.open(path_or_file, key=None). Several
    threads may read one archive at once; close() waits for their calls in
    flight, and calls after it raise ValueError."""

    def __init__(self, file: Union[PathLike, BinaryIO, IO[bytes]], key: Optional[bytes] = None
                 ) -> None:
        self._gate = _Gate("I/O operation on a closed archive", serial=False)
        self._handle = None
        self._files: "weakref.WeakSet[EntryFile]" = weakref.WeakSet()
        self._io = _Callback()  # an exception raised while reading a file object
        self.filename: Optional[str]
        handle = _archive_p()
        if hasattr(file, "read"):
            self.filename = getattr(file, "name", None)
            if self.filename is not None:
                self.filename = os.fsdecode(self.filename) if isinstance(
                    self.filename, (str, bytes)) else str(self.filename)
            if callable(getattr(file, "seekable", None)) and file.seekable():  # type: ignore
                start = file.tell()  # type: ignore[union-attr]
                self._read_at = self._file_reader(file, start)  # kept while the handle lives
                size = max(0, file.seek(0, io.SEEK_END) - start)  # type: ignore[union-attr]
                label = None if self.filename is None else _path(self.filename)
                self._check(_open_callbacks(self._read_at, size, None, label, _key(key),
                                            ctypes.byref(handle)))
            else:
                # A file object that cannot seek is read whole, from where it
                # stands; the library keeps the bytes.
                data = file.read()
                if not isinstance(data, (bytes, bytearray)):
                    raise TypeError("the file must be opened in binary mode")
                self._memory = ctypes.create_string_buffer(bytes(data), len(data) or 1)
                self._check(_open_memory(self._memory, len(data), _key(key),
                                         ctypes.byref(handle)))
        else:
            self.filename = os.fsdecode(file)
            self._check(_open(_path(file), _key(key), ctypes.byref(handle)), self.filename)
        self._handle = handle
        self.type: int = _archive_type(handle)
        self.entries: List[Entry] = []
        for index in range(_entry_count(handle)):
            length = ctypes.c_size_t()
            pointer = _entry_name(handle, index, ctypes.byref(length))
            c_size, u_size, offset = _u32(), _u32(), _u32()
            self._check(_entry_sizes(handle, index, ctypes.byref(c_size), ctypes.byref(u_size),
                                     ctypes.byref(offset)))
            self.entries.append(Entry(index, ctypes.string_at(pointer, length.value),
                                      c_size.value, u_size.value, offset.value))

    # -- the handle

    def _file_reader(self, file: Any, start: int) -> Any:
        """The library's read_at over a seekable binary file object, from
        start on; calls may come from several threads, so each seeks and
        reads under a lock."""
        lock = threading.Lock()
        guard = self._io

        def read_at(_context: Any, offset: int, buffer: int, size: int, got: Any) -> int:
            try:
                with lock:
                    file.seek(start + offset)
                    data = b""
                    while len(data) < size:
                        piece = file.read(size - len(data))
                        if not piece:
                            break
                        data += piece
                ctypes.memmove(buffer, data, len(data))
                got[0] = len(data)
                return 0
            except BaseException as error:  # noqa: B902 - raised again by the call
                return guard.stopped(error)
        return _READ_AT_FN(read_at)

    def _check(self, status: int, filename: Optional[str] = None,
               guard: Optional[_Callback] = None) -> None:
        """Raises what a call's callbacks raised, then what the file object
        raised, then the library's failure."""
        if status == 0:
            return
        if guard is not None:
            guard.reraise()
        self._io.reraise()
        raise _error(status, filename, self._handle, self.filename)

    _free = staticmethod(_close)

    def close(self) -> None:
        """Closes the archive and every file that open() returned for it,
        after the calls of other threads in flight have ended."""
        self._release()

    def _closed(self) -> None:
        for file in list(self._files):
            file.close()
        super()._closed()

    def __repr__(self) -> str:
        name = "" if self.filename is None else " %r" % self.filename
        if self.closed:
            return "<quarlix.Archive%s closed>" % name
        return "<quarlix.Archive%s %d entr%s>" % (name, len(self.entries),
                                                  "y" if len(self.entries) == 1 else "ies")

    # -- entries

    def __iter__(self) -> Iterator[Entry]:
        self._live()
        return iter(list(self.entries))

    def __len__(self) -> int:
        self._live()
        return len(self.entries)

    def __contains__(self, name: object) -> bool:
        if not isinstance(name, (str, bytes)):
            return False
        try:
            self._index(name)
            return True
        except MemberNotFoundError:
            return False
        except ValueError:
            if not self._gate.open:
                raise
            return False  # a name with a zero byte names no entry

    def namelist(self) -> List[str]:
        """The entries' names, in the archive's order."""
        self._live()
        return [entry.name for entry in self.entries]

    def infolist(self) -> List[Entry]:
        """The entries, in the archive's order."""
        self._live()
        return list(self.entries)

    def getinfo(self, name: Name) -> Entry:
        """The entry of that name (the first, if several have it); KeyError
        (MemberNotFoundError) if there is none."""
        return self.entries[self._index(name)]

    def _index(self, member: Member) -> int:
        self._live()
        if isinstance(member, Entry):
            return member.index
        if isinstance(member, int):
            if not 0 <= member < len(self.entries):
                raise IndexError("no entry %d" % member)
            return member
        if not isinstance(member, (str, bytes)):
            raise TypeError("an entry is named by a str, bytes, an index or an Entry, not %s"
                            % type(member).__name__)
        raw = _name(member)
        index = _u32()
        with self._call() as handle:
            self._check(_find(handle, raw, len(raw), ctypes.byref(index)))
        return index.value

    # -- reading

    def read(self, name: Member) -> bytes:
        """The whole file of the entry (by name, index or Entry), as bytes.
        Memory follows the bytes the entry really holds, whatever size its
        record claims."""
        with self.open(name) as file:
            pieces: List[bytes] = []
            while True:
                piece = file.read(_READ_PIECE)
                if not piece:
                    return b"".join(pieces)
                pieces.append(piece)

    def open(self, name: Member, mode: str = "r") -> io.BufferedReader:
        """The entry's bytes as a seekable, read-only binary file."""
        if mode not in ("r", "rb"):
            raise ValueError("an archive's entries open for reading only")
        raw = EntryFile(self, self.entries[self._index(name)])
        self._files.add(raw)
        return io.BufferedReader(raw, buffer_size=64 << 10)

    def stream(self, name: Member, write: Callable[[bytes], Any]) -> int:
        """Hands the entry's bytes to write(bytes) in pieces; returns the total.
        An exception raised by write stops the call and is raised again."""
        guard = _Callback(self._gate)

        def call(_context: Any, data: int, size: int) -> int:
            try:
                with guard.running():
                    write(ctypes.string_at(data, size))
                return 0
            except BaseException as error:  # noqa: B902 - raised again below
                return guard.stopped(error)
        produced = _u32()
        index = self._index(name)
        with self._call() as handle:
            status = _stream(handle, index, _DATA_FN(call), None, ctypes.byref(produced))
            self._check(status, guard=guard)
        return produced.value

    # -- extracting

    @staticmethod
    def _destination(path: Optional[PathLike]) -> PathLike:
        """The folder to extract to, made with its parents when missing, as
        zipfile does; if it cannot be made, the library's call says why in
        the tool's words."""
        if path is None:
            return "."
        with contextlib.suppress(OSError):
            os.makedirs(path, exist_ok=True)
        return path

    def extract(self, member: Member, path: Optional[PathLike] = None,
                **removed: Any) -> str:
        """Extracts member (a name, index or Entry) below the folder path (the
        current folder if None, made if missing), as quarlix -d does, and
        returns the file's path. KeyError if no entry has that name."""
        if removed:
            raise TypeError("extract(destination, name=..., progress=...) is gone: use "
                            "extract(member, path) for one entry and "
                            "extractall(path, progress=...) for every one")
        index = self._index(member)
        folder = self._destination(path)
        with self._call() as handle:
            self._check(_extract(handle, index, _path(folder)), os.fsdecode(folder))
            relative = ctypes.c_char_p()
            _extraction_name(handle, index, ctypes.byref(relative), None)
        return os.path.join(os.fsdecode(folder), os.fsdecode(relative.value or b""))

    def extractall(self, path: Optional[PathLike] = None,
                   members: Optional[Iterable[Union[Name, Entry]]] = None,
                   progress: Optional[Progress] = None,
                   byte_progress: Optional[ByteProgress] = None) -> None:
        """Extracts every entry, or only members (in their order), below the
        folder path (the current folder if None, made if missing), on every
        core. Every name is checked before any file is written.
        progress(index, name, c_size, u_size), as each file is in place, and
        byte_progress(done, total), as the files' bytes are written (total:
        the sizes of the entries extracted), may return False to stop; they
        run on worker threads of the library, one call at a time."""
        self._live()
        indexes = None if members is None else [self._index(member) for member in members]
        folder = self._destination(path)
        guard = _Callback(self._gate)
        with self._call() as handle:
            if indexes is None:
                status = _extract_all(handle, _path(folder), _progress_callback(progress, guard),
                                      _byte_progress_callback(byte_progress, guard), None)
            else:
                chosen = (ctypes.c_uint32 * max(1, len(indexes)))(*indexes)
                status = _extract_entries(handle, chosen, len(indexes), _path(folder),
                                          _progress_callback(progress, guard),
                                          _byte_progress_callback(byte_progress, guard), None)
            self._check(status, os.fsdecode(folder), guard)

    # -- testing

    def test(self, tested: Optional[Tested] = None) -> List[Damage]:
        """Decodes every entry on every core and checks it (deciphering,
        inflating, the Adler-32 and the sizes), writing nothing, and returns
        the damaged entries as (name, message) pairs in directory order; a
        damaged entry does not stop the test. tested(index, name, message),
        message None for a whole entry, is called on this thread once per
        entry in directory order and may return False to stop (Error with
        STATUS_CANCELLED)."""
        damage: List[Damage] = []
        guard = _Callback(self._gate)
        report = tested

        def call(_context: Any, index: int, name: bytes, status: int, message: bytes) -> int:
            try:
                text = name.decode("utf-8", "surrogateescape")
                failure = message.decode("utf-8", "surrogateescape") if status else None
                if failure is not None:
                    damage.append((text, failure))
                if report is not None:
                    with guard.running():
                        if report(index, text, failure) is False:
                            return 1
                return 0
            except BaseException as error:  # noqa: B902 - raised again by the caller
                return guard.stopped(error)

        damaged = ctypes.c_uint32()
        with self._call() as handle:
            status = _test(handle, _TEST_FN(call), None, ctypes.byref(damaged))
            # Damaged entries are the answer, not a failure of the call.
            if not (damaged.value > 0 and status in (STATUS_DAMAGED, STATUS_IO)):
                self._check(status, None, guard)
        return damage

    def testzip(self) -> Optional[str]:
        """The name of the first damaged entry, or None, as zipfile's."""
        damage = self.test()
        return damage[0][0] if damage else None


# ---- writing -------------------------------------------------------------------


class Writer(_Handle):
    """A new archive, or entries to add to one. Use quarlix.create(path),
    quarlix.open(path, "w") or quarlix.add_to(path). Nothing is written before
    commit(), which close() and the end of a with block do too; a with block
    that ends with an exception, abandon(), and a writer that is never closed
    write nothing and leave the old archive as it was."""

    def __init__(self, path: Union[PathLike, BinaryIO, IO[bytes]], key: Optional[bytes] = None,
                 adding: bool = False) -> None:
        self._gate = _Gate("operation on a closed writer", serial=True)
        self._handle = None
        self._io = _Callback()  # an exception raised while writing a file object
        self._committed = False
        self._added = False  # a file, bytes or a folder to store
        self._progress: Any = None
        self._byte_progress: Any = None
        self._adding = adding
        handle = _writer_p()
        if hasattr(path, "write"):
            if adding:
                raise ValueError("entries are added to an archive at a path")
            name = getattr(path, "name", None)
            self.filename: Optional[str] = None if name is None else str(name)
            self._write_at = self._file_writer(path)  # kept while the handle lives
            _check(_writer_create_callbacks(self._write_at, None,
                                            None if name is None else _path(str(name)),
                                            _key(key), ctypes.byref(handle)))
        else:
            self.filename = os.fsdecode(path)
            start = _writer_open_for_add if adding else _writer_create
            _check(start(_path(path), _key(key), ctypes.byref(handle)),
                   self.filename)
        self._handle = handle

    def _file_writer(self, file: Any) -> Any:
        """The library's write_at over a seekable binary file object."""
        guard = self._io
        start = file.tell()

        def write_at(_context: Any, offset: int, data: int, size: int) -> int:
            try:
                file.seek(start + offset)
                file.write(ctypes.string_at(data, size))
                return 0
            except BaseException as error:  # noqa: B902 - raised again by the commit
                return guard.stopped(error)
        return _WRITE_AT_FN(write_at)

    _free = staticmethod(_writer_free)

    def __repr__(self) -> str:
        name = "" if self.filename is None else " %r" % self.filename
        state = ("closed" if self.closed else "committed" if self._committed
                 else "adding" if self._adding else "new")
        return "<quarlix.Writer%s %s>" % (name, state)

    def add_file(self, path: PathLike, stored_name: Name) -> None:
        """The file at path, stored under stored_name. A missing file, and a
        name that extraction would refuse or change or that lands on the file
        of a name stored before, are refused here."""
        raw_path, raw_name = _path(path), _name(stored_name)
        with self._call() as handle:
            _check(_writer_add_file(handle, raw_path, raw_name), os.fsdecode(path))
            self._added = True

    def write(self, filename: PathLike, arcname: Optional[Name] = None) -> None:
        """zipfile's form of add_file: stored under arcname, or under filename."""
        self.add_file(filename, os.fsdecode(filename) if arcname is None else arcname)

    def add_bytes(self, data: Union[bytes, bytearray, memoryview], stored_name: Name) -> None:
        """The bytes data, stored under stored_name."""
        data = bytes(data)
        raw_name = _name(stored_name)
        with self._call() as handle:
            _check(_writer_add_bytes(handle, data, len(data), raw_name))
            self._added = True

    def writestr(self, arcname: Name, data: Union[str, bytes]) -> None:
        """zipfile's form of add_bytes; a str is stored as UTF-8."""
        self.add_bytes(data.encode() if isinstance(data, str) else data, arcname)

    def allow_repeated_names(self, allow: bool = True) -> None:
        """Lets the writer store two files under one name (extraction keeps
        the later one); refused otherwise."""
        with self._call() as handle:
            _check(_writer_allow_repeated_names(handle, 1 if allow else 0))

    def add_folder(self, path: PathLike, keep_folder_name: bool = True) -> None:
        """Every file under the folder at path, as quarlix -c stores them
        (keep_folder_name) or relative to the folder."""
        raw_path = _path(path)
        with self._call() as handle:
            _check(_writer_add_folder(handle, raw_path, 1 if keep_folder_name else 0),
                   os.fsdecode(path))
            self._added = True

    def commit(self, progress: Optional[Progress] = None,
               byte_progress: Optional[ByteProgress] = None) -> None:
        """Writes the archive. progress(index, name, c_size, u_size), as each
        entry is written, and byte_progress(done, total), as the files' bytes
        are, may return False to cancel; the old archive then stays as it
        was. Both run on the calling thread. A writer commits once."""
        guard = _Callback(self._gate)
        with self._call() as handle:
            self._progress = _progress_callback(progress, guard)
            _check(_writer_set_progress(handle, self._progress, None))
            self._byte_progress = _byte_progress_callback(byte_progress, guard)
            _check(_writer_set_byte_progress(handle, self._byte_progress, None))
            self._committed = True
            status = _writer_commit(handle)
            if status != 0:
                guard.reraise()
                self._io.reraise()
                _check(status)

    def abandon(self) -> None:
        """Frees the writer without writing anything: the old archive stays
        as it was."""
        self._committed = True
        self._release()

    def close(self) -> None:
        """Commits, unless commit() or abandon() came first or nothing was
        added (an archive holds at least one file), and frees the writer
        (also when the commit fails)."""
        try:
            if self._gate.open and not self._committed and self._added:
                self.commit()
        finally:
            self._release()

    def __exit__(self, kind: Optional[type], value: Optional[BaseException],
                 traceback: Any) -> None:
        if kind is not None:
            self.abandon()
        else:
            self.close()


@overload
def open(file: Union[PathLike, BinaryIO, IO[bytes]],  # noqa: A001 - the module's verb
         mode: Literal["r"] = "r", *, key: Optional[bytes] = None) -> Archive: ...


@overload
def open(file: Union[PathLike, BinaryIO, IO[bytes]],  # noqa: A001
         mode: Literal["w", "a"], *, key: Optional[bytes] = None) -> Writer: ...


def open(file: Union[PathLike, BinaryIO, IO[bytes]],  # noqa: A001
         mode: str = "r", *, key: Optional[bytes] = None) -> Union[Archive, Writer]:
    """As zipfile.ZipFile: mode "r" opens the archive at a path, or read from
    a binary file object from where it stands; "w" starts a new one (as
    create), "a" adds to one (as add_to). The key is given by keyword."""
    if isinstance(mode, (bytes, bytearray)):
        raise TypeError("quarlix.open(file, mode='r', *, key=None): give the key by keyword, "
                        "quarlix.open(file, key=...)")
    if mode == "r":
        return Archive(file, key)
    if mode == "w":
        return Writer(file, key, adding=False)
    if mode == "a":
        return Writer(file, key, adding=True)
    raise ValueError("mode must be 'r', 'w' or 'a', not %r" % (mode,))


def create(path: Union[PathLike, BinaryIO, IO[bytes]], key: Optional[bytes] = None) -> Writer:
    """A writer of a new archive at path (replacing one there at the commit),
    or into a seekable binary file object, from its current position."""
    return Writer(path, key, adding=False)


def add_to(path: PathLike, key: Optional[bytes] = None) -> Writer:
    """A writer that adds entries to the existing archive at path."""
    return Writer(path, key, adding=True)


# ---- removing entries ------------------------------------------------------------
#
# The archive is written anew beside itself and moved over the old one when
# complete and flushed: after a kill at any moment it is the old archive or
# the new one, whole. Kept entries' stored bytes are copied, never decoded (no
# key is needed). Removing every entry is refused (InvalidArgument).


def delete(path: PathLike, names: Iterable[Name]) -> int:
    """Removes every entry whose stored name is one of names from the archive
    at path; returns how many were removed. A name that no entry has raises
    KeyError (MemberNotFoundError) before anything is written."""
    raw = [_name(name) for name in names]
    array = (ctypes.c_char_p * max(1, len(raw)))(*raw)
    removed = ctypes.c_uint32()
    _check(_delete(_path(path), array, len(raw), ctypes.byref(removed)), os.fsdecode(path),
           archive=os.fsdecode(path))
    return removed.value


def delete_if(path: PathLike, choose: Callable[[int, str], Any]) -> int:
    """Removes the entries for which choose(index, name) is true, asked once
    per entry in directory order before anything is written; returns how
    many were removed. An exception choose raises stops it, as itself."""
    guard = _Callback()

    def call(_context: Any, index: int, name: int, length: int) -> int:
        try:
            text = ctypes.string_at(name, length).decode("utf-8", "surrogateescape")
            return 1 if choose(index, text) else 0
        except BaseException as error:  # noqa: B902 - raised again below
            guard.stopped(error)
            return -1

    removed = ctypes.c_uint32()
    status = _delete_chosen(_path(path), _CHOOSE_FN(call), None, ctypes.byref(removed))
    if status != 0:
        guard.reraise()
    _check(status, os.fsdecode(path), archive=os.fsdecode(path))
    return removed.value


class Compacted(NamedTuple):
    """What compact did: entries removed, and the sizes before and after."""

    removed: int
    old_size: int
    new_size: int


def compact(path: PathLike) -> Compacted:
    """Removes from the archive at path the entries that a later entry of the
    same name hides ("a.txt", "./a.txt" and "/a.txt" are one name) and the
    bytes that no entry uses. An archive with neither is left unwritten."""
    removed = ctypes.c_uint32()
    old_size = ctypes.c_uint64()
    new_size = ctypes.c_uint64()
    _check(_compact(_path(path), ctypes.byref(removed), ctypes.byref(old_size),
                    ctypes.byref(new_size)), os.fsdecode(path), archive=os.fsdecode(path))
    return Compacted(removed.value, old_size.value, new_size.value)
