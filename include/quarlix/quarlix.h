/* libquarlix: reading and writing "Refractor2 FinkelArchive 1.0" archives.
 *
 * A plain C interface over the archive core of the quarlix tool, with the
 * same checks, limits and safety: every archive read may be hostile, damaged
 * data or a wrong key is an error and never wrong bytes, and every file
 * written (an extracted file, a new archive) is either complete or not there.
 *
 * Conventions
 * - Every function that can fail returns a quarlix_status; QUARLIX_OK is 0.
 * - The library never prints and never ends the process. Running out of
 *   memory is reported as QUARLIX_ERROR_NO_MEMORY.
 * - Messages are in the tool's own words ("Could not open file 'x'"). Every
 *   call that fails records its message for the calling thread
 *   (quarlix_last_error()) and on the handle it was given
 *   (quarlix_archive_error() / quarlix_writer_error()), with the operating
 *   system's reason where there is one (quarlix_os_error()). Every call that
 *   succeeds clears them.
 * - Paths are narrow strings passed to the host as they are. Stored entry
 *   names are bytes, '/'-separated, not zero-terminated in the archive.
 * - Sizes and offsets are those of the format: 32-bit. Files of 4 GiB or more
 *   and archives that would grow to 4 GiB are refused.
 *
 * Threads
 * - Separate handles may be used on separate threads at the same time.
 * - One quarlix_archive may be read from several threads at once: the entry
 *   accessors, quarlix_find, quarlix_read, quarlix_stream, quarlix_extract,
 *   quarlix_extract_all, quarlix_extract_entries and quarlix_test are safe
 *   together (reads are positional), and so are
 *   readers (quarlix_reader_open), one per thread. A handle's message is then
 *   that of whichever call ended last; quarlix_last_error() is the calling
 *   thread's own.
 *   quarlix_close frees the handle at once and does not wait: it must not run
 *   while another call on the handle or on one of its readers runs, and no
 *   call may follow it. A call that overlaps it reads freed memory: it may
 *   fail with a false message, return wrong data or end the process. A
 *   program whose threads share a handle keeps their calls and the close
 *   apart itself (the Python module waits for the calls in flight).
 * - One quarlix_writer must be used by one thread at a time.
 * - Callbacks run on the thread of the call that takes them, except the
 *   progress callbacks of quarlix_extract_all,
 *   quarlix_extract_all_with_byte_progress and quarlix_extract_entries, which
 *   may run on worker threads (never two at once, the entry and the byte
 *   progress included).
 *
 * Stability
 * Within one major version (QUARLIX_VERSION_MAJOR, the shared library's
 * soname libquarlix.so.1), functions are only added: no function, status code
 * or callback type changes or goes away, and code built against an older
 * header of the same major version keeps working with a newer library. Handles
 * are opaque and no structure is part of the interface, so the library's
 * internals may change freely. The texts of messages are for people, not for
 * parsing; the status codes are for programs.
 */
#ifndef QUARLIX_QUARLIX_H
#define QUARLIX_QUARLIX_H

#include <stddef.h>
#include <stdint.h>

#include "quarlix/quarlix_version.h"

#if defined(_WIN32) && !defined(QUARLIX_STATIC)
#if defined(QUARLIX_BUILDING_SHARED)
#define QUARLIX_API __declspec(dllexport)
#else
#define QUARLIX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && __GNUC__ >= 4
#define QUARLIX_API __attribute__((visibility("default")))
#else
#define QUARLIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum quarlix_status {
  QUARLIX_OK = 0,
  QUARLIX_ERROR_ARGUMENT = 1,         /* a null pointer, an index out of range, a bad name */
  QUARLIX_ERROR_OPEN = 2,             /* a file or folder could not be opened or created */
  QUARLIX_ERROR_FORMAT = 3,           /* not an archive, or its header or directory is damaged */
  QUARLIX_ERROR_DAMAGED = 4,          /* an entry's data is damaged, or the key is wrong */
  QUARLIX_ERROR_IO = 5,               /* reading or writing failed */
  QUARLIX_ERROR_UNSAFE_NAME = 6,      /* an entry's name climbs out with "..", or through a link,
                                         or holds a ':' or a device name (CON, NUL, COM1, ...)
                                         on Windows */
  QUARLIX_ERROR_TOO_LARGE = 7,        /* beyond the format's 32-bit sizes */
  QUARLIX_ERROR_NOT_FOUND = 8,        /* no entry of that name; no files to store */
  QUARLIX_ERROR_BUFFER_TOO_SMALL = 9, /* quarlix_read's buffer cannot hold the entry */
  QUARLIX_ERROR_CANCELLED = 10,       /* a callback asked to stop */
  QUARLIX_ERROR_NO_MEMORY = 11,
  QUARLIX_ERROR_STATE = 12,      /* the writer was already committed or has failed */
  QUARLIX_ERROR_UNSUPPORTED = 13 /* adding to an archive of type 0 or 1 */
} quarlix_status;

typedef struct quarlix_archive quarlix_archive;
typedef struct quarlix_writer quarlix_writer;

/* ---- Version ------------------------------------------------------------ */

/* QUARLIX_VERSION_NUMBER of the library actually loaded. */
QUARLIX_API unsigned quarlix_version_number(void);
/* "MAJOR.MINOR.PATCH"; static storage. */
QUARLIX_API const char* quarlix_version_string(void);

/* ---- Keys and errors ---------------------------------------------------- */

/* The two compiled-in 8-byte keys; static storage. The tool uses the full key,
 * and the demo key with its letter q. */
QUARLIX_API const unsigned char* quarlix_full_key(void);
QUARLIX_API const unsigned char* quarlix_demo_key(void);

/* The message of the calling thread's last call into the library: "" if it
 * succeeded. Valid until the thread's next call. */
QUARLIX_API const char* quarlix_last_error(void);
/* A short English text for a status ("cannot open or create a file or
 * folder"); static storage. Unknown values give "unknown status". */
QUARLIX_API const char* quarlix_status_string(quarlix_status status);

/* ---- Reading ------------------------------------------------------------ */

/* Opens the archive at path, read-only, and reads its header and directory;
 * key is any 8 bytes, or NULL for quarlix_full_key() (which most archives
 * use); so for every call below that takes a key. On success
 * *archive is a handle to free with quarlix_close. On failure *archive is
 * NULL and quarlix_last_error() says why. */
QUARLIX_API quarlix_status quarlix_open(const char* path, const unsigned char* key,
                                        quarlix_archive** archive);
/* As quarlix_open, and holds a shared lock on the archive until quarlix_close,
 * after waiting for a run that writes it to finish: runs that write it (the
 * tool's create, pack and add, and this library's writers) wait meanwhile, so
 * its bytes do not change under the handle. Where the host refuses locks the
 * archive is opened unlocked. A writer of the same archive in the same
 * process waits too: close the handle before committing one. */
QUARLIX_API quarlix_status quarlix_open_locked(const char* path, const unsigned char* key,
                                               quarlix_archive** archive);
/* Opens an archive held in memory: size bytes at data, which must stay valid
 * and unchanged until quarlix_close (they are not copied). Otherwise as
 * quarlix_open; messages name the archive "memory". */
QUARLIX_API quarlix_status quarlix_open_memory(const void* data, size_t size,
                                               const unsigned char* key, quarlix_archive** archive);
/* Reads up to size bytes at offset of the caller's archive into buffer and
 * sets *got to their number, fewer than size only at its end; returns 0, or
 * nonzero if the read failed (the call reading then fails with "Error
 * reading file!"). Called from several threads at once when the handle is
 * read so (quarlix_extract_all does), so it must read positionally. */
typedef int (*quarlix_read_at_fn)(void* context, uint64_t offset, void* buffer, size_t size,
                                  size_t* got);
/* Opens an archive of size bytes that read_at reads: a descriptor, a network
 * stream, an entry of another archive. read_at is never asked for a byte at
 * or past size, so the archive reads exactly as a file of size bytes would,
 * whatever lies beyond. read_at and context must stay valid
 * until quarlix_close. Messages name the archive name (NULL: "archive").
 * Otherwise as quarlix_open. */
QUARLIX_API quarlix_status quarlix_open_callbacks(quarlix_read_at_fn read_at, uint64_t size,
                                                  void* context, const char* name,
                                                  const unsigned char* key,
                                                  quarlix_archive** archive);
/* Frees the handle at once; NULL is allowed. Close its readers first, and
 * let every other call on it end first (see Threads above). */
QUARLIX_API void quarlix_close(quarlix_archive* archive);
/* The message of the last call on this handle ("" if it succeeded), copied
 * for the calling thread: valid until the thread's next call into the
 * library, whatever other threads do. */
QUARLIX_API const char* quarlix_archive_error(const quarlix_archive* archive);
/* The operating system's reason (an errno value such as ENOENT or EACCES) of
 * the last call on this handle, or, given NULL, of the calling thread's last
 * call; 0 after a success or a failure of another kind (a damaged archive, a
 * bad argument). quarlix_os_error(NULL) after a failed quarlix_open tells a
 * missing archive from one that may not be read. */
QUARLIX_API int quarlix_os_error(const quarlix_archive* archive);

/* The header's ArchiveType: 0 plain, 1 enciphered, 2 compressed and enciphered. */
QUARLIX_API uint32_t quarlix_archive_type(const quarlix_archive* archive);
QUARLIX_API uint32_t quarlix_entry_count(const quarlix_archive* archive);

/* The stored name of entry index, its bytes not zero-terminated in the
 * archive but followed by a zero byte here; *length (if not NULL) receives
 * their number. Valid until quarlix_close. NULL for an index out of range
 * (recorded as a failure with QUARLIX_ERROR_ARGUMENT's message). */
QUARLIX_API const char* quarlix_entry_name(const quarlix_archive* archive, uint32_t index,
                                           size_t* length);
/* The entry's CSize, USize and data offset, each pointer may be NULL. */
QUARLIX_API quarlix_status quarlix_entry_sizes(const quarlix_archive* archive, uint32_t index,
                                               uint32_t* c_size, uint32_t* u_size,
                                               uint32_t* data_offset);
/* Where quarlix_extract puts entry index, relative to its destination: the
 * stored name without its leading root or drive prefix ("/etc/x" gives
 * "etc/x"; a drive only with a separator after it: "C:/x", not "n:x"), checked
 * as extraction checks it. *relative receives the name's remaining bytes,
 * followed by a zero byte, valid until quarlix_close; *length (if not NULL)
 * their number. QUARLIX_ERROR_UNSAFE_NAME if a component, split at '/' and at
 * '\\', is "..", or on Windows if a ':' is left or a component is a device's
 * name (CON, NUL, COM1, aux.txt, ..., as quarlix(1) lists them);
 * QUARLIX_ERROR_OPEN if nothing is left to name a file (an empty name or a
 * root alone). */
QUARLIX_API quarlix_status quarlix_entry_extraction_name(const quarlix_archive* archive,
                                                         uint32_t index, const char** relative,
                                                         size_t* length);
/* The index of the first entry whose stored name is the length bytes at name;
 * QUARLIX_ERROR_NOT_FOUND if there is none. Names are indexed when the
 * archive is opened, so a lookup does not grow with the entry count. A zero
 * byte among the length bytes is refused (QUARLIX_ERROR_ARGUMENT): names
 * given as text end there, and the writers store none. */
QUARLIX_API quarlix_status quarlix_find(const quarlix_archive* archive, const char* name,
                                        size_t length, uint32_t* index);

/* Decodes entry index whole into buffer (capacity bytes; USize is enough);
 * *produced receives the bytes written. QUARLIX_ERROR_BUFFER_TOO_SMALL, with
 * nothing promised in buffer, if the file is larger than capacity. */
QUARLIX_API quarlix_status quarlix_read(quarlix_archive* archive, uint32_t index, void* buffer,
                                        size_t capacity, size_t* produced);

/* Receives decoded bytes in order. Returns 0 to go on, anything else to stop
 * (the call then fails with QUARLIX_ERROR_CANCELLED). */
typedef int (*quarlix_data_fn)(void* context, const void* data, size_t size);
/* Decodes entry index and hands its bytes to sink in pieces of at most 1 MiB,
 * so memory does not grow with the entry. *produced (if not NULL) receives the
 * total. An entry found damaged fails after the pieces before the damage were
 * handed over: a caller that must not use partial data keeps it aside until
 * the call returns QUARLIX_OK. */
QUARLIX_API quarlix_status quarlix_stream(quarlix_archive* archive, uint32_t index,
                                          quarlix_data_fn sink, void* context, uint32_t* produced);

/* Called once per entry: its index, stored name (zero-terminated), CSize and
 * USize. Returns 0 to go on, anything else to stop (QUARLIX_ERROR_CANCELLED). */
typedef int (*quarlix_progress_fn)(void* context, uint32_t index, const char* name, uint32_t c_size,
                                   uint32_t u_size);

/* Extracts entry index to its stored name below the existing folder
 * destination, as "quarlix -d" does below the current folder: a name with a
 * ".." component is refused (QUARLIX_ERROR_UNSAFE_NAME), a leading root or
 * drive is dropped, missing folders are made, and the file is written under a
 * temporary name and moved into place only when complete, replacing a
 * symbolic link at its place instead of writing through it. A NULL or empty
 * destination is the current folder. */
QUARLIX_API quarlix_status quarlix_extract(quarlix_archive* archive, uint32_t index,
                                           const char* destination);
/* Extracts every entry below destination, as quarlix_extract does, on every
 * core. Every name is checked before any file is written. progress (may be
 * NULL) is called as each file is in place. On a failure the files of the
 * entries before the failing one stay, and nothing of it or later ones. */
QUARLIX_API quarlix_status quarlix_extract_all(quarlix_archive* archive, const char* destination,
                                               quarlix_progress_fn progress, void* context);

/* Called as the files' bytes are written: done of total bytes in all, where
 * total is the files' sizes (USize) added up. Called also within a large
 * file, at least every few MiB of it. done only grows from call to call, and
 * the last call of a run that succeeds has done == total (a run of empty
 * files makes one call, with 0 and 0). Returns 0 to go on, anything else to
 * stop (the call then fails with QUARLIX_ERROR_CANCELLED, as when
 * quarlix_progress_fn stops it). */
typedef int (*quarlix_byte_progress_fn)(void* context, uint64_t done, uint64_t total);
/* As quarlix_extract_all, and calls byte_progress (may be NULL) as the
 * decoded bytes are written to the files. Both callbacks receive context.
 * They may run on worker threads, but never two calls at once, and done
 * counts the bytes of every worker. Stopped by either, it ends as on any
 * failure: no file is left partial. */
QUARLIX_API quarlix_status quarlix_extract_all_with_byte_progress(
    quarlix_archive* archive, const char* destination, quarlix_progress_fn progress,
    quarlix_byte_progress_fn byte_progress, void* context);

/* Extracts the count entries at indices (each below quarlix_entry_count) in
 * that order below destination, as quarlix_extract_all_with_byte_progress
 * extracts every entry: on every core, every chosen name checked before any
 * file is written (an index out of range is QUARLIX_ERROR_ARGUMENT, before
 * anything is written), progress called as each file is in place with the
 * entry's index, byte_progress with total the chosen entries' USize added up.
 * Both callbacks may be NULL. On a failure the files of the entries before
 * the failing one stay, and nothing of it or later ones. An index given
 * twice extracts the entry twice. A NULL or empty destination is the current
 * folder, as for quarlix_extract. */
QUARLIX_API quarlix_status quarlix_extract_entries(
    quarlix_archive* archive, const uint32_t* indices, size_t count, const char* destination,
    quarlix_progress_fn progress, quarlix_byte_progress_fn byte_progress, void* context);

/* Called by quarlix_test once per entry, in directory order, on the calling
 * thread: its index and stored name (zero-terminated), QUARLIX_OK if it
 * decoded whole, else what went wrong (QUARLIX_ERROR_DAMAGED, or
 * QUARLIX_ERROR_IO when reading failed) with message its text; message is ""
 * for a whole entry and valid during the call only. Returns 0 to go on,
 * anything else to stop (QUARLIX_ERROR_CANCELLED). */
typedef int (*quarlix_test_fn)(void* context, uint32_t index, const char* name,
                               quarlix_status status, const char* message);
/* Decodes every entry on every core and checks it as extraction does
 * (its stored bytes inside the archive, deciphering, inflating, the zlib
 * stream's Adler-32), and also that it decodes to exactly its USize bytes;
 * nothing is written. A damaged entry does not stop the test. tested (may
 * be NULL) receives each entry's result; *damaged (if not NULL) the number
 * of entries that failed. Returns QUARLIX_OK when every entry is whole, else
 * the status and message of the first entry that failed, or of what stopped
 * the test (QUARLIX_ERROR_CANCELLED, QUARLIX_ERROR_NO_MEMORY). */
QUARLIX_API quarlix_status quarlix_test(quarlix_archive* archive, quarlix_test_fn tested,
                                        void* context, uint32_t* damaged);

/* ---- Reading an entry piece by piece ------------------------------------- */

/* A reader of one entry's file bytes that the caller drives: any number of
 * bytes from any offset, in any order. Several readers may be open on one
 * archive, also on several threads (each reader on one thread at a time);
 * close them all before quarlix_close. Backward and far seeks inside a large
 * compressed entry resume from the nearest of the checkpoints the reader
 * keeps every 256 KiB of the file (every 1/256 of it for files over 64 MiB),
 * not from the entry's start. */
typedef struct quarlix_reader quarlix_reader;

/* Opens a reader of entry index at offset 0. The entry's stored bytes are
 * checked to lie inside the archive here; its data when read. On failure
 * *reader is NULL. */
QUARLIX_API quarlix_status quarlix_reader_open(quarlix_archive* archive, uint32_t index,
                                               quarlix_reader** reader);
/* Reads up to size bytes at the reader's offset into buffer and moves past
 * them; *got receives their number, which is less than size only at the end
 * of the file (0 there, and beyond it). Damage is found when the reader
 * reaches it: bytes read before it may come from a damaged entry, as with
 * quarlix_stream, and a caller that must not use them reads to the end (a
 * *got of 0 with QUARLIX_OK) first. After a failure, every later read of the
 * reader fails the same way. */
QUARLIX_API quarlix_status quarlix_reader_read(quarlix_reader* reader, void* buffer, size_t size,
                                               size_t* got);
/* Moves the reader to offset, counted in the entry's file bytes from its
 * start. An offset past the end is allowed; reads there give 0 bytes. */
QUARLIX_API quarlix_status quarlix_reader_seek(quarlix_reader* reader, uint64_t offset);
/* The reader's offset. */
QUARLIX_API uint64_t quarlix_reader_tell(const quarlix_reader* reader);
/* Frees the reader; NULL is allowed. */
QUARLIX_API void quarlix_reader_close(quarlix_reader* reader);

/* ---- Writing ------------------------------------------------------------ */

/* Starts a new archive (type 2) at path, keyed with key. Nothing is written
 * until quarlix_writer_commit; the sources are named one by one with
 * quarlix_writer_add_file / _add_bytes / _add_folder. The folder path goes
 * into must exist now (QUARLIX_ERROR_OPEN if not). */
QUARLIX_API quarlix_status quarlix_writer_create(const char* path, const unsigned char* key,
                                                 quarlix_writer** writer);
/* Writes size bytes of the new archive from data at offset of the caller's
 * output; returns 0, or nonzero if the write failed. */
typedef int (*quarlix_write_at_fn)(void* context, uint64_t offset, const void* data, size_t size);
/* Starts a new archive (type 2) written through write_at instead of to a
 * path: a descriptor, a socket, memory. At the commit its bytes come in order
 * from offset 0, and last the directory's offset, 4 bytes at offset 32 (a
 * caller that cannot seek keeps the first 40 bytes back until the commit
 * returns). A failed commit leaves what was written so far to the caller.
 * Messages name the archive name (NULL: "archive"). */
QUARLIX_API quarlix_status quarlix_writer_create_callbacks(quarlix_write_at_fn write_at,
                                                           void* context, const char* name,
                                                           const unsigned char* key,
                                                           quarlix_writer** writer);
/* Starts adding entries to the existing archive of type 2 at path, in place,
 * as "quarlix -a" does: at the commit the new data goes where the old
 * directory was, with a crash-safe protocol that leaves the archive readable
 * with either the old entries or all of them at every moment, and on a
 * reported failure puts back its exact old bytes. The archive is read at the
 * commit, not here. */
QUARLIX_API quarlix_status quarlix_writer_open_for_add(const char* path, const unsigned char* key,
                                                       quarlix_writer** writer);
/* The file at path, stored under stored_name (zero-terminated, '/'-separated;
 * on Windows a '\', the host's separator, is turned into '/'; elsewhere it is
 * a character of the name). The file must exist now (QUARLIX_ERROR_OPEN,
 * with quarlix_os_error, if not); it is read at the commit.
 *
 * The writers refuse at once, with QUARLIX_ERROR_ARGUMENT, a stored name
 * that extraction would refuse or change: an empty name, one with a ".."
 * component, an absolute one ("/x", "C:/x"), one ending in a separator, on
 * Windows one that extraction there refuses (holding a ':', or a device's
 * name as a file or folder name: "a/b:c.txt", "a/CON", "nul.txt/x"), and
 * one that this writer already stores as a file or bytes (extraction would
 * keep only the later file), unless quarlix_writer_allow_repeated_names.
 * Names are compared as extraction writes them: empty and "." components
 * dropped and '/' and the host's separator alike ("a/b.txt", "./a/b.txt"
 * and "a//b.txt" are one file), and on Windows also ASCII case and trailing
 * dots and spaces of each component ignored ("A/B.TXT." is "a/b.txt"). The
 * accepted name is stored as given. The files of folders
 * (quarlix_writer_add_folder) are known at the commit: one that repeats a
 * name then fails the commit with QUARLIX_ERROR_ARGUMENT, before anything is
 * written. */
QUARLIX_API quarlix_status quarlix_writer_add_file(quarlix_writer* writer, const char* path,
                                                   const char* stored_name);
/* size bytes from data (copied now), stored under stored_name. */
QUARLIX_API quarlix_status quarlix_writer_add_bytes(quarlix_writer* writer, const void* data,
                                                    size_t size, const char* stored_name);
/* Nonzero allow lets the writer store two files under one name (the later
 * one is what extraction keeps). */
QUARLIX_API quarlix_status quarlix_writer_allow_repeated_names(quarlix_writer* writer, int allow);
/* Every file under the folder at path (which must be a folder now,
 * QUARLIX_ERROR_OPEN if not), scanned at the commit in the tool's
 * order (names beginning with a dot skipped). keep_folder_name nonzero stores
 * names beginning with path and the separator, as "quarlix -c" does; zero
 * stores names relative to the folder, as packing a dropped folder does. */
QUARLIX_API quarlix_status quarlix_writer_add_folder(quarlix_writer* writer, const char* path,
                                                     int keep_folder_name);
/* progress (may be NULL) is called as each entry's stored bytes are written,
 * in order; a nonzero return stops the commit with QUARLIX_ERROR_CANCELLED. */
QUARLIX_API quarlix_status quarlix_writer_set_progress(quarlix_writer* writer,
                                                       quarlix_progress_fn progress, void* context);
/* progress (may be NULL) is called on the committing thread as the files'
 * bytes are encoded and written, in order, total being the sizes of all the
 * files this commit stores; a nonzero return stops the commit with
 * QUARLIX_ERROR_CANCELLED. Independent of quarlix_writer_set_progress: either
 * or both may be set. */
QUARLIX_API quarlix_status quarlix_writer_set_byte_progress(quarlix_writer* writer,
                                                            quarlix_byte_progress_fn progress,
                                                            void* context);
/* Writes everything. A new archive appears under its name only when complete
 * and flushed (replacing an older file); an add commits in place as said
 * above. On any failure, cancel included, the old archive is byte-identical
 * and no temporary file is left. A writer commits at most once. */
QUARLIX_API quarlix_status quarlix_writer_commit(quarlix_writer* writer);
/* The message of the last call on this writer ("" if it succeeded). */
QUARLIX_API const char* quarlix_writer_error(const quarlix_writer* writer);
/* Frees the writer; one that was not committed writes nothing. NULL is allowed. */
QUARLIX_API void quarlix_writer_free(quarlix_writer* writer);

/* ---- Removing entries --------------------------------------------------- */

/* These rewrite the archive at path (any type) without some of its entries:
 * the new archive is written beside it under a temporary name, flushed and
 * moved over it in one step, so that at every moment, a kill included, path
 * holds the old archive or the whole new one; a failure leaves the old one
 * as it was and no temporary file. The kept entries' stored bytes are copied
 * as they are, never decoded (no key is needed), laid out one after the other
 * in directory order with the directory behind them: bytes that no entry
 * uses are dropped too. An archive reached through a symbolic link is
 * replaced where it lies and keeps its permission bits. The archive is
 * locked against the tool's runs and this library's writers and locked
 * handles until it is replaced, after waiting for them: close a handle of
 * quarlix_open_locked on it first. Removing every entry is refused
 * (QUARLIX_ERROR_ARGUMENT): an archive holds at least one. An entry whose
 * stored bytes lie outside the archive fails with QUARLIX_ERROR_DAMAGED
 * before anything is written. *removed (if not NULL) receives the number of
 * entries removed. */

/* Removes every entry whose stored name is one of the count zero-terminated
 * names, byte for byte (all entries of a repeated name). A name that no
 * entry has fails with QUARLIX_ERROR_NOT_FOUND before anything is written. */
QUARLIX_API quarlix_status quarlix_delete(const char* path, const char* const* names, size_t count,
                                          uint32_t* removed);
/* Asked by quarlix_delete_chosen once per entry, in directory order, before
 * anything is written: the entry's index, its stored name (followed by a
 * zero byte; length its bytes, which may hold zero bytes of their own).
 * Returns 1 to remove the entry, 0 to keep it, a negative value to stop
 * (QUARLIX_ERROR_CANCELLED, nothing written). */
typedef int (*quarlix_choose_fn)(void* context, uint32_t index, const char* name, size_t length);
/* Removes the entries that choose chooses; choosing none leaves the archive
 * as it is, unwritten. */
QUARLIX_API quarlix_status quarlix_delete_chosen(const char* path, quarlix_choose_fn choose,
                                                 void* context, uint32_t* removed);
/* Removes the entries that a later entry of the same name hides, and the
 * bytes that no entry uses. Names are the same when they are once the root
 * is dropped and the name split at '/' alone, without empty and "."
 * components ("a.txt", "./a.txt" and "/a.txt" are one name; "A.txt" and
 * "a\\b" against "a/b" are others): the later file replaces the earlier one
 * wherever the archive is extracted. *old_size and *new_size (if not NULL)
 * receive the archive's size before and after; an archive with nothing to
 * remove or drop is left as it is, unwritten, and they are equal. */
QUARLIX_API quarlix_status quarlix_compact(const char* path, uint32_t* removed, uint64_t* old_size,
                                           uint64_t* new_size);

#ifdef __cplusplus
}
#endif

#endif /* QUARLIX_QUARLIX_H */
