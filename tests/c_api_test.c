/* Tests of libquarlix through its C header, written in C so that the header is
 * proven to be plain C. Each case runs in a fresh temporary folder. */
#define _POSIX_C_SOURCE 200809L
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quarlix/quarlix.h"

/* Counts failed checks over the whole run; run compares it before and after each test to print ok
   or FAIL, and main returns 1 when it is not 0. */
static int failures = 0;

/* Reports and counts a failure without stopping, so a test goes on after a failed check; the
   library's last error is printed to show why. The do-while(0) keeps the macro a single statement
   after an if. */
#define CHECK(condition)                                                                \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      fprintf(stderr, "%s:%d: CHECK failed: %s (last error: %s)\n", __FILE__, __LINE__, \
              #condition, quarlix_last_error());                                        \
      ++failures;                                                                       \
    }                                                                                   \
  } while (0)
/* Evaluates call once into status_, then on a mismatch prints the call's text, both statuses and
   the last error. */
#define CHECK_STATUS(call, expected)                                                           \
  do {                                                                                         \
    quarlix_status status_ = (call);                                                           \
    if (status_ != (expected)) {                                                               \
      fprintf(stderr, "%s:%d: %s gave %d, expected %d (last error: %s)\n", __FILE__, __LINE__, \
              #call, (int)status_, (int)(expected), quarlix_last_error());                     \
      ++failures;                                                                              \
    }                                                                                          \
  } while (0)

/* ---- files ----------------------------------------------------------------- */

static void write_file(const char* path, const void* data, size_t size) {
  FILE* file = fopen(path, "wb");
  /* Files a test starts from must exist for its checks to mean anything, so any failure here,
     closing included, ends the run with 2. */
  if (file == NULL || fwrite(data, 1, size, file) != size || fclose(file) != 0) {
    fprintf(stderr, "cannot write %s\n", path);
    exit(2);
  }
}

/* The whole file, zero-terminated; *size receives its length. */
static char* read_file(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  /* NULL when the file cannot be opened, which same_file counts as a mismatch. */
  if (file == NULL) return NULL;
  fseek(file, 0, SEEK_END);
  long length = ftell(file);
  fseek(file, 0, SEEK_SET);
  /* One byte more than the length, for the terminator that lets callers compare the bytes as text. */
  char* bytes = malloc((size_t)length + 1);
  size_t got = fread(bytes, 1, (size_t)length, file);
  fclose(file);
  /* got, not length, so a short read still ends in a terminator right after what was read. */
  bytes[got] = '\0';
  if (size != NULL) *size = got;
  return bytes;
}

static int same_file(const char* path, const char* expected, size_t size) {
  size_t got = 0;
  char* bytes = read_file(path, &got);
  /* Equal only when the file exists, has exactly size bytes and they match expected. */
  int same = bytes != NULL && got == size && memcmp(bytes, expected, size) == 0;
  free(bytes);
  return same;
}

/* The number of names in the current folder besides "." and "..". */
static int count_names(const char* folder) {
  /* Used after writers and extraction to prove that nothing, a temporary file included, is left in
     a folder. */
  DIR* dir = opendir(folder);
  int count = 0;
  struct dirent* item;
  while ((item = readdir(dir)) != NULL) {
    if (strcmp(item->d_name, ".") != 0 && strcmp(item->d_name, "..") != 0) ++count;
  }
  closedir(dir);
  return count;
}

static void put32(unsigned char* out, uint32_t value) {
  /* Least significant byte first, the order the fields below are written in. */
  out[0] = (unsigned char)value;
  out[1] = (unsigned char)(value >> 8);
  out[2] = (unsigned char)(value >> 16);
  out[3] = (unsigned char)(value >> 24);
}

/* Writes a plain archive (type 0) of one entry holding text under name, so
 * that names a writer refuses can be tried. */
static void write_plain_archive(const char* path, const char* name, const char* text) {
  /* Zeroed, so the zero after the 28-byte magic and both tails are already in place; name and text
     must fit in the 512 bytes. */
  unsigned char bytes[512] = {0};
  /* The text starts at 40, right after the header, and takes whole 8-byte blocks: 31 bytes store
     as 32, 5 as 8. */
  size_t size = strlen(text), stored = (size + 7) & ~(size_t)7, at = 40;
  memcpy(bytes, "Refractor2 FinkelArchive 1.0", 28);
  memcpy(bytes + at, text, size);
  at += stored;
  /* DirectoryOffset at 32 points just past the padded text: for "plain" it is 40 + 8 = 48. */
  put32(bytes + 32, (uint32_t)at);
  put32(bytes + 36, 0);
  /* FileCount 1, then NameLength and the name, with no zero byte after it. */
  put32(bytes + at, 1);
  put32(bytes + at + 4, (uint32_t)strlen(name));
  memcpy(bytes + at + 8, name, strlen(name));
  at += 8 + strlen(name);
  /* CSize and USize are both the text's own length and DataOffset is 40: the text is stored as
     given, its padding not counted. */
  put32(bytes + at, (uint32_t)size);
  put32(bytes + at + 4, (uint32_t)size);
  put32(bytes + at + 8, 40);
  put32(bytes + at + 12, 1);
  /* 16 field bytes, then the 8-byte EntryTail and the 4-byte DirectoryTail, both left zero. */
  at += 16 + 8 + 4;
  write_file(path, bytes, at);
}

/* a.qlx: "hello" from memory as a.txt, then the file big.bin (3 MiB of a
 * pattern, so that it is streamed in several pieces) as sub/big.bin. */
static char* big = NULL;
/* 3 MiB, enough for big.bin to be streamed in several pieces. */
static const size_t big_size = 3u << 20;

/* Rewrites a.qlx in the current folder, each test's own, under the full key: a.txt is entry 0 and
   sub/big.bin entry 1, the layout the tests rely on. */
static void write_sample_archive(void) {
  quarlix_writer* writer = NULL;
  CHECK_STATUS(quarlix_writer_create("a.qlx", quarlix_full_key(), &writer), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "hello", 5, "a.txt"), QUARLIX_OK);
  /* big.bin must be on disk before add_file names it. */
  write_file("big.bin", big, big_size);
  CHECK_STATUS(quarlix_writer_add_file(writer, "big.bin", "sub/big.bin"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_OK);
  quarlix_writer_free(writer);
}

/* ---- reading --------------------------------------------------------------- */

static int gather(void* context, const void* data, size_t size) {
  /* pieces[0] counts calls and pieces[1] their bytes; returning 1 for a piece over 1 MiB would
     stop the stream, so QUARLIX_OK proves none was larger and that 3 MiB came in at least three
     pieces. */
  size_t* pieces = context;
  (void)data;
  if (size > (1u << 20)) return 1;
  pieces[0] += 1;
  pieces[1] += size;
  return 0;
}

static int stop_at_once(void* context, const void* data, size_t size) {
  (void)context;
  (void)data;
  (void)size;
  /* Any nonzero return stops the stream at its first piece. */
  return 1;
}

static void test_reading(void) {
  write_sample_archive();
  quarlix_archive* archive = NULL;
  CHECK_STATUS(quarlix_open("a.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  /* Type 2 is what write_sample_archive's writer produces. */
  CHECK(quarlix_archive_type(archive) == 2);
  CHECK(quarlix_entry_count(archive) == 2);

  size_t length = 0;
  /* length leaves out the terminator: 11 is strlen("sub/big.bin"). */
  const char* name = quarlix_entry_name(archive, 1, &length);
  CHECK(name != NULL && length == 11 && strcmp(name, "sub/big.bin") == 0);
  /* Index 2 is one past the last of two entries. */
  CHECK(quarlix_entry_name(archive, 2, &length) == NULL);

  uint32_t c_size = 0, u_size = 0, offset = 0;
  CHECK_STATUS(quarlix_entry_sizes(archive, 0, &c_size, &u_size, &offset), QUARLIX_OK);
  /* The first entry's data starts at 40, right after the header; its stored size depends on the
     encoding, so only c_size > 0 is checked. */
  CHECK(u_size == 5 && offset == 40 && c_size > 0);

  /* Preset so that a call that never writes index would show. */
  uint32_t index = 9;
  CHECK_STATUS(quarlix_find(archive, "sub/big.bin", 11, &index), QUARLIX_OK);
  CHECK(index == 1);
  /* A name is matched whole, so a prefix of a stored name is not found, and the message quotes the
     name as given. */
  CHECK_STATUS(quarlix_find(archive, "sub/big", 7, &index), QUARLIX_ERROR_NOT_FOUND);
  CHECK(strcmp(quarlix_last_error(), "No file 'sub/big' in archive!") == 0);
  /* A zero byte would cut the name wherever it is passed as text. */
  CHECK_STATUS(quarlix_find(archive, "a.txt\0junk", 10, &index), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_find(archive, "a.txt\0", 6, &index), QUARLIX_ERROR_ARGUMENT);

  char small[8];
  size_t produced = 0;
  CHECK_STATUS(quarlix_read(archive, 0, small, sizeof small, &produced), QUARLIX_OK);
  CHECK(produced == 5 && memcmp(small, "hello", 5) == 0);
  /* Four bytes cannot hold the five of a.txt: the call fails and produced is set to 0. */
  CHECK_STATUS(quarlix_read(archive, 0, small, 4, &produced), QUARLIX_ERROR_BUFFER_TOO_SMALL);
  CHECK(produced == 0);

  char* whole = malloc(big_size);
  CHECK_STATUS(quarlix_read(archive, 1, whole, big_size, &produced), QUARLIX_OK);
  CHECK(produced == big_size && memcmp(whole, big, big_size) == 0);
  free(whole);

  size_t pieces[2] = {0, 0};
  uint32_t total = 0;
  CHECK_STATUS(quarlix_stream(archive, 1, gather, pieces, &total), QUARLIX_OK);
  /* total, the entry's size, is reported beside the pieces. */
  CHECK(pieces[0] >= 3 && pieces[1] == big_size && total == big_size);
  CHECK_STATUS(quarlix_stream(archive, 1, stop_at_once, NULL, &total), QUARLIX_ERROR_CANCELLED);
  /* The cancel's message is kept on the archive handle. */
  CHECK(strcmp(quarlix_archive_error(archive), "Cancelled!") == 0);
  quarlix_close(archive);
}

/* Reads length bytes at offset through reader into out; returns what it got. */
static size_t read_at(quarlix_reader* reader, uint64_t offset, char* out, size_t length) {
  /* got starts at 99 so a read that leaves it unset is caught; tell must then be offset + got, the
     reader moving exactly as far as it read. */
  size_t got = 99;
  CHECK_STATUS(quarlix_reader_seek(reader, offset), QUARLIX_OK);
  CHECK_STATUS(quarlix_reader_read(reader, out, length, &got), QUARLIX_OK);
  CHECK(quarlix_reader_tell(reader) == offset + got);
  return got;
}

static void test_pulling(void) {
  write_sample_archive();
  write_plain_archive("plain.qlx", "p.txt", "plain bytes of a type 0 archive");
  const char* paths[] = {"a.qlx", "plain.qlx"};
  /* Tried in order, so seeks go forward and back: reads inside the entry, one that crosses its end
     (3 MiB - 2 for 10 gives 2), offsets at or past the end, which give 0, and one length longer
     than the entry. */
  static const struct {
    uint64_t offset;
    size_t length;
  } steps[] = {
      {0, 3},        {1u << 20, 4096},    {5, 70000},    {(3u << 20) - 2, 10}, {2, 1},
      {3u << 20, 8}, {(3u << 20) + 9, 8}, {1u << 30, 4}, {700000, 1u << 20},   {0, (3u << 20) + 1},
  };
  /* Big enough for the longest step, 3 MiB + 1. */
  char* out = malloc((3u << 20) + 1);
  for (int p = 0; p < 2; ++p) {
    quarlix_archive* archive = NULL;
    CHECK_STATUS(quarlix_open(paths[p], quarlix_full_key(), &archive), QUARLIX_OK);
    /* The last entry: sub/big.bin in a.qlx and the one 31-byte entry in plain.qlx, where most
       steps fall past the end. */
    const uint32_t index = quarlix_entry_count(archive) - 1;
    uint32_t size = 0;
    /* NULL for the sizes not wanted. */
    CHECK_STATUS(quarlix_entry_sizes(archive, index, NULL, &size, NULL), QUARLIX_OK);
    char* whole = malloc(size + 1);
    size_t produced = 0;
    /* The whole entry read at once is what each reader step is compared with. */
    CHECK_STATUS(quarlix_read(archive, index, whole, size, &produced), QUARLIX_OK);

    quarlix_reader* reader = NULL;
    CHECK_STATUS(quarlix_reader_open(archive, index, &reader), QUARLIX_OK);
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
      const uint64_t offset = steps[i].offset;
      /* min(length, produced - offset), or 0 at or past the end: in plain.qlx, offset 5 with
         length 70000 gives 31 - 5 = 26. */
      const size_t expected =
          offset >= produced
              ? 0
              : (steps[i].length < produced - offset ? steps[i].length : produced - offset);
      const size_t got = read_at(reader, offset, out, steps[i].length);
      /* When nothing is expected got is 0, and whole + 0 keeps the pointer inside the buffer. */
      CHECK(got == expected && memcmp(out, whole + (offset < produced ? offset : 0), got) == 0);
    }
    quarlix_reader_close(reader);
    free(whole);
    quarlix_close(archive);
  }
  free(out);

  /* A damaged entry fails when the reader reaches the damage, and stays
   * failed; its message is on the handle. */
  quarlix_archive* archive = NULL;
  uint32_t c_size = 0, data_offset = 0;
  CHECK_STATUS(quarlix_open("a.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  CHECK_STATUS(quarlix_entry_sizes(archive, 1, &c_size, NULL, &data_offset), QUARLIX_OK);
  quarlix_close(archive);
  size_t size = 0;
  char* bytes = read_file("a.qlx", &size);
  /* Flips a byte halfway into sub/big.bin's stored data, at the offset and stored size the
     directory gives. */
  bytes[data_offset + c_size / 2] ^= 0x55;
  write_file("damaged.qlx", bytes, size);
  free(bytes);
  CHECK_STATUS(quarlix_open("damaged.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  quarlix_reader* reader = NULL;
  CHECK_STATUS(quarlix_reader_open(archive, 1, &reader), QUARLIX_OK);
  char piece[4096];
  size_t got = 0;
  quarlix_status status = QUARLIX_OK;
  /* Reads until a failure or the end, which is QUARLIX_OK with got 0; the damage must come first. */
  while (status == QUARLIX_OK) {
    status = quarlix_reader_read(reader, piece, sizeof piece, &got);
    if (status == QUARLIX_OK && got == 0) break;
  }
  /* got is 0 on the failing read. */
  CHECK(status == QUARLIX_ERROR_DAMAGED && got == 0);
  CHECK(strcmp(quarlix_archive_error(archive),
               "Error uncompressing file 'sub/big.bin'! The archive is damaged or the key is "
               "wrong.") == 0);
  /* Seeking back still works, but the next read fails again: the reader stays failed. */
  CHECK_STATUS(quarlix_reader_seek(reader, 0), QUARLIX_OK);
  CHECK_STATUS(quarlix_reader_read(reader, piece, sizeof piece, &got), QUARLIX_ERROR_DAMAGED);
  quarlix_reader_close(reader);

  /* Index 2 is out of range; the out-pointer is set to NULL. */
  CHECK_STATUS(quarlix_reader_open(archive, 2, &reader), QUARLIX_ERROR_ARGUMENT);
  CHECK(reader == NULL);
  CHECK_STATUS(quarlix_reader_open(NULL, 0, &reader), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_reader_read(NULL, piece, 1, &got), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_reader_seek(NULL, 0), QUARLIX_ERROR_ARGUMENT);
  /* Closing NULL is accepted. */
  quarlix_reader_close(NULL);
  quarlix_close(archive);
}

static int count_progress(void* context, uint32_t index, const char* name, uint32_t c_size,
                          uint32_t u_size) {
  /* calls doubles as the index expected next; returning 1 on any other stops the run, so an OK
     result proves the calls came in index order. */
  int* calls = context;
  (void)name;
  (void)c_size;
  (void)u_size;
  if ((int)index != *calls) return 1;
  ++*calls;
  return 0;
}

static void test_extracting(void) {
  write_sample_archive();
  quarlix_archive* archive = NULL;
  CHECK_STATUS(quarlix_open("a.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  /* Extraction needs its folder to exist; a missing one fails with QUARLIX_ERROR_OPEN below. */
  mkdir("one", 0755);
  /* The entry's own sub/ folder is made inside the target. */
  CHECK_STATUS(quarlix_extract(archive, 1, "one"), QUARLIX_OK);
  CHECK(same_file("one/sub/big.bin", big, big_size));
  CHECK(count_names("one/sub") == 1); /* no temporary file left */

  mkdir("all", 0755);
  int calls = 0;
  /* A trailing slash on the folder is accepted; two calls, one per entry. */
  CHECK_STATUS(quarlix_extract_all(archive, "all/", count_progress, &calls), QUARLIX_OK);
  CHECK(calls == 2);
  CHECK(same_file("all/a.txt", "hello", 5));
  CHECK(same_file("all/sub/big.bin", big, big_size));

  /* A symbolic link where a file goes is replaced, not written through. */
  write_file("outside.txt", "keep", 4);
  mkdir("linked", 0755);
  /* The link in linked/ points back up to outside.txt in the test folder. */
  CHECK(symlink("../outside.txt", "linked/a.txt") == 0);
  CHECK_STATUS(quarlix_extract(archive, 0, "linked"), QUARLIX_OK);
  /* outside.txt still holds keep: the link was not followed. */
  CHECK(same_file("outside.txt", "keep", 4));
  CHECK(same_file("linked/a.txt", "hello", 5));

  CHECK_STATUS(quarlix_extract(archive, 0, "missing"), QUARLIX_ERROR_OPEN);
  CHECK(strcmp(quarlix_last_error(), "Couldn't open directory 'missing'") == 0);
  /* a.qlx is a file, not a folder. */
  CHECK_STATUS(quarlix_extract(archive, 0, "a.qlx"), QUARLIX_ERROR_OPEN);
  quarlix_close(archive);

  /* Names that climb out are refused before anything is written; a root is
   * dropped. */
  write_plain_archive("up.qlx", "x/../../evil.txt", "evil");
  CHECK_STATUS(quarlix_open("up.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  mkdir("up", 0755);
  CHECK_STATUS(quarlix_extract(archive, 0, "up"), QUARLIX_ERROR_UNSAFE_NAME);
  /* extract_all refuses too, before any entry is written. */
  CHECK_STATUS(quarlix_extract_all(archive, "up", NULL, NULL), QUARLIX_ERROR_UNSAFE_NAME);
  CHECK(strcmp(quarlix_archive_error(archive),
               "Unsafe file name 'x/../../evil.txt' in archive! Nothing was extracted.") == 0);
  CHECK(count_names("up") == 0 && access("evil.txt", F_OK) != 0);
  quarlix_close(archive);

  /* The leading slash goes, so the entry lands under root/etc/. */
  write_plain_archive("root.qlx", "/etc/rooted.txt", "plain");
  CHECK_STATUS(quarlix_open("root.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  CHECK(quarlix_archive_type(archive) == 0);
  mkdir("root", 0755);
  CHECK_STATUS(quarlix_extract_all(archive, "root", NULL, NULL), QUARLIX_OK);
  CHECK(same_file("root/etc/rooted.txt", "plain", 5));
  quarlix_close(archive);

  /* Where each name would be extracted, without extracting it. */
  static const struct {
    const char* stored;
    quarlix_status status;
    const char* relative;
  } names[] = {
      {"a/b.txt", QUARLIX_OK, "a/b.txt"},
      {"/etc/x", QUARLIX_OK, "etc/x"},
      {"C:\\w\\x", QUARLIX_OK, "w\\x"},
      {"\\\\/x", QUARLIX_OK, "x"},
      {"a/..b/c", QUARLIX_OK, "a/..b/c"},
      {"../x", QUARLIX_ERROR_UNSAFE_NAME, NULL},
      {"a\\..\\x", QUARLIX_ERROR_UNSAFE_NAME, NULL},
      {"/..", QUARLIX_ERROR_UNSAFE_NAME, NULL},
      {"/", QUARLIX_ERROR_OPEN, NULL},
  };
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    write_plain_archive("name.qlx", names[i].stored, "x");
    CHECK_STATUS(quarlix_open("name.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
    /* Preset to values the call must overwrite, to NULL and 0 on failure. */
    const char* relative = "unset";
    size_t length = 99;
    CHECK_STATUS(quarlix_entry_extraction_name(archive, 0, &relative, &length), names[i].status);
    if (names[i].relative != NULL) {
      CHECK(relative != NULL && strcmp(relative, names[i].relative) == 0 &&
            length == strlen(names[i].relative));
    } else {
      CHECK(relative == NULL && length == 0);
    }
    /* Index 1 is past the single entry; the length pointer may be NULL. */
    CHECK_STATUS(quarlix_entry_extraction_name(archive, 1, &relative, NULL),
                 QUARLIX_ERROR_ARGUMENT);
    quarlix_close(archive);
  }
}

/* ---- chosen entries, testing ------------------------------------------------ */

/* Records the indices progress is called with. */
struct indices {
  /* The first eight indices; count goes on past 8, so extra calls still show. */
  uint32_t seen[8];
  int count;
};

static int note_index(void* context, uint32_t index, const char* name, uint32_t c_size,
                      uint32_t u_size) {
  struct indices* indices = context;
  (void)name;
  (void)c_size;
  (void)u_size;
  if (indices->count < 8) indices->seen[indices->count] = index;
  ++indices->count;
  return 0;
}

static void test_extracting_chosen(void) {
  write_sample_archive();
  quarlix_archive* archive = NULL;
  CHECK_STATUS(quarlix_open("a.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  mkdir("chosen", 0755);
  /* Only entry 1, sub/big.bin. */
  const uint32_t second[] = {1};
  struct indices indices = {{0}, 0};
  CHECK_STATUS(quarlix_extract_entries(archive, second, 1, "chosen", note_index, NULL, &indices),
               QUARLIX_OK);
  CHECK(same_file("chosen/sub/big.bin", big, big_size));
  /* a.txt was not chosen, so it must not be there. */
  CHECK(access("chosen/a.txt", F_OK) != 0);
  CHECK(indices.count == 1 && indices.seen[0] == 1);

  /* In the order given, each with its own index. */
  mkdir("both", 0755);
  /* Reversed: progress must give 1 then 0, archive indices in the order given. */
  const uint32_t backwards[] = {1, 0};
  indices.count = 0;
  CHECK_STATUS(quarlix_extract_entries(archive, backwards, 2, "both", note_index, NULL, &indices),
               QUARLIX_OK);
  CHECK(indices.count == 2 && indices.seen[0] == 1 && indices.seen[1] == 0);
  CHECK(same_file("both/a.txt", "hello", 5));

  /* An index out of range is refused before anything is written. */
  mkdir("none", 0755);
  /* Index 0 is valid and 2 is not; the whole call is refused before entry 0 is written. */
  const uint32_t beyond[] = {0, 2};
  CHECK_STATUS(quarlix_extract_entries(archive, beyond, 2, "none", NULL, NULL, NULL),
               QUARLIX_ERROR_ARGUMENT);
  CHECK(count_names("none") == 0);
  quarlix_close(archive);
}

/* The statuses of the first eight results, the first failure's message, the results accepted, and
   the count at which to return 1 (-1: never). */
struct results {
  quarlix_status statuses[8];
  char first_message[256];
  int count;
  int stop_at;
};

static int note_result(void* context, uint32_t index, const char* name, quarlix_status status,
                       const char* message) {
  struct results* results = context;
  (void)name;
  /* Results must come in directory order, each index equal to the number already accepted. */
  if ((int)index != results->count) return 1; /* out of directory order */
  /* Stops before recording, so stop_at 0 cancels at the first entry. */
  if (results->count == results->stop_at) return 1;
  if (results->count < 8) results->statuses[results->count] = status;
  /* Only the first failure's message is kept. */
  if (status != QUARLIX_OK && results->first_message[0] == '\0') {
    snprintf(results->first_message, sizeof results->first_message, "%s", message);
  }
  /* The message must be empty exactly when the status is OK; otherwise the callback stops the run,
     which changes the status the caller checks. */
  if ((status == QUARLIX_OK) != (message[0] == '\0')) return 1;
  ++results->count;
  return 0;
}

static void test_testing(void) {
  write_sample_archive();
  quarlix_archive* archive = NULL;
  CHECK_STATUS(quarlix_open("a.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  /* stop_at -1: never stop. */
  struct results results = {{QUARLIX_OK}, "", 0, -1};
  /* Preset so a count left unwritten would show. */
  uint32_t damaged = 99;
  CHECK_STATUS(quarlix_test(archive, note_result, &results, &damaged), QUARLIX_OK);
  CHECK(results.count == 2 && damaged == 0);
  quarlix_close(archive);

  /* A byte of the large entry's data changed: that entry is named, the
   * other one is whole. */
  size_t size = 0;
  char* bytes = read_file("a.qlx", &size);
  bytes[4000] ^= 0x10;
  write_file("damaged.qlx", bytes, size);
  free(bytes);
  CHECK_STATUS(quarlix_open("damaged.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  /* memset also zeroes stop_at, which would stop at the first result, so it is set back to -1. */
  memset(&results, 0, sizeof results);
  results.stop_at = -1;
  CHECK_STATUS(quarlix_test(archive, note_result, &results, &damaged), QUARLIX_ERROR_DAMAGED);
  /* Both entries are reported, one damaged; the call's own status is QUARLIX_ERROR_DAMAGED. */
  CHECK(results.count == 2 && damaged == 1);
  CHECK(results.statuses[0] == QUARLIX_OK && results.statuses[1] == QUARLIX_ERROR_DAMAGED);
  const char* expected =
      "Error uncompressing file 'sub/big.bin'! The archive is damaged or the key is wrong.";
  CHECK(strcmp(results.first_message, expected) == 0);
  CHECK(strcmp(quarlix_last_error(), expected) == 0);
  /* Callback and count may be NULL; the status alone tells of the damage. */
  CHECK_STATUS(quarlix_test(archive, NULL, NULL, NULL), QUARLIX_ERROR_DAMAGED);
  quarlix_close(archive);

  /* Under the other key every entry is damaged; a callback stops the test. */
  CHECK_STATUS(quarlix_open("a.qlx", quarlix_demo_key(), &archive), QUARLIX_OK);
  CHECK_STATUS(quarlix_test(archive, NULL, NULL, &damaged), QUARLIX_ERROR_DAMAGED);
  CHECK(damaged == 2);
  memset(&results, 0, sizeof results);
  /* The first result is refused, which ends the run as QUARLIX_ERROR_CANCELLED. */
  results.stop_at = 0;
  CHECK_STATUS(quarlix_test(archive, note_result, &results, NULL), QUARLIX_ERROR_CANCELLED);
  quarlix_close(archive);
}

/* ---- removing entries ----------------------------------------------------------- */

static int choose_first(void* context, uint32_t index, const char* name, size_t length) {
  int* asked = context;
  (void)name;
  (void)length;
  /* asked counts each entry offered; returning 1 chooses index 0 for removal, 0 keeps the rest. */
  ++*asked;
  return index == 0 ? 1 : 0;
}

static int choose_to_stop(void* context, uint32_t index, const char* name, size_t length) {
  (void)context;
  (void)index;
  (void)name;
  (void)length;
  /* -1 stops the whole deletion. */
  return -1;
}

/* The stored names of the archive at path, joined by spaces. */
static void names_of(const char* path, char* out, size_t size) {
  quarlix_archive* archive = NULL;
  out[0] = '\0';
  /* A NULL key opens with the full key; on failure out stays empty. */
  if (quarlix_open(path, NULL, &archive) != QUARLIX_OK) return;
  for (uint32_t index = 0; index < quarlix_entry_count(archive); ++index) {
    /* Each strncat is bounded by the space left after what out already holds, keeping room for the
       terminator. */
    if (index > 0) strncat(out, " ", size - strlen(out) - 1);
    strncat(out, quarlix_entry_name(archive, index, NULL), size - strlen(out) - 1);
  }
  quarlix_close(archive);
}

static void test_removing(void) {
  quarlix_writer* writer = NULL;
  CHECK_STATUS(quarlix_writer_create("r.qlx", NULL, &writer), QUARLIX_OK);
  /* ./a.txt repeats a.txt once its leading ./ is dropped, so repeats must be allowed for the
     writer to take it. */
  CHECK_STATUS(quarlix_writer_allow_repeated_names(writer, 1), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "one", 3, "a.txt"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "two", 3, "b.txt"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "three", 5, "./a.txt"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "four", 4, "c.txt"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_OK);
  quarlix_writer_free(writer);

  /* The first a.txt is hidden by ./a.txt. */
  uint32_t removed = 99;
  uint64_t old_size = 0, new_size = 0;
  /* Compacting drops entries hidden by a later one, here the first a.txt; removed starts at 99 so
     it must be written. */
  CHECK_STATUS(quarlix_compact("r.qlx", &removed, &old_size, &new_size), QUARLIX_OK);
  char names[256];
  names_of("r.qlx", names, sizeof names);
  CHECK(strcmp(names, "b.txt ./a.txt c.txt") == 0);
  CHECK(removed == 1 && new_size < old_size);
  quarlix_archive* archive = NULL;
  char text[8] = {0};
  size_t produced = 0;
  CHECK_STATUS(quarlix_open("r.qlx", NULL, &archive), QUARLIX_OK);
  /* Index 1 is now ./a.txt, holding three, the later entry's data. */
  CHECK_STATUS(quarlix_read(archive, 1, text, sizeof text, &produced), QUARLIX_OK);
  CHECK(produced == 5 && memcmp(text, "three", 5) == 0);
  quarlix_close(archive);
  /* Nothing is hidden now: 0 removed, the size unchanged. */
  CHECK_STATUS(quarlix_compact("r.qlx", &removed, &old_size, &new_size), QUARLIX_OK);
  CHECK(removed == 0 && new_size == old_size);

  const char* b[] = {"b.txt"};
  CHECK_STATUS(quarlix_delete("r.qlx", b, 1, &removed), QUARLIX_OK);
  names_of("r.qlx", names, sizeof names);
  CHECK(strcmp(names, "./a.txt c.txt") == 0 && removed == 1);

  /* Refusals leave the archive's bytes. */
  size_t before_size = 0;
  char* before = read_file("r.qlx", &before_size);
  const char* missing[] = {"c.txt", "nothing.txt"};
  /* One missing name refuses the whole call, so c.txt stays, as the byte compare below shows. */
  CHECK_STATUS(quarlix_delete("r.qlx", missing, 2, &removed), QUARLIX_ERROR_NOT_FOUND);
  CHECK(strcmp(quarlix_last_error(), "No file 'nothing.txt' in archive!") == 0);
  const char* every[] = {"c.txt", "./a.txt"};
  /* Removing both remaining entries would leave none. */
  CHECK_STATUS(quarlix_delete("r.qlx", every, 2, &removed), QUARLIX_ERROR_ARGUMENT);
  CHECK(strcmp(quarlix_last_error(),
               "Cannot remove every file from 'r.qlx'! An archive holds at least one file.") == 0);
  CHECK_STATUS(quarlix_delete_chosen("r.qlx", choose_to_stop, NULL, &removed),
               QUARLIX_ERROR_CANCELLED);
  /* The output pointers may be NULL. */
  CHECK_STATUS(quarlix_compact("missing.qlx", NULL, NULL, NULL), QUARLIX_ERROR_OPEN);
  /* None of the four refusals changed a byte. */
  CHECK(same_file("r.qlx", before, before_size));
  free(before);

  int asked = 0;
  /* ./a.txt is index 0 and goes; asked is 2, once per entry. */
  CHECK_STATUS(quarlix_delete_chosen("r.qlx", choose_first, &asked, &removed), QUARLIX_OK);
  names_of("r.qlx", names, sizeof names);
  CHECK(strcmp(names, "c.txt") == 0 && removed == 1 && asked == 2);
  CHECK(count_names(".") == 1); /* no temporary file left */
}

/* ---- failures of reading --------------------------------------------------- */

static void test_reading_failures(void) {
  /* Preset to a non-NULL pointer so the check proves a failed open sets it to NULL. */
  quarlix_archive* archive = (quarlix_archive*)&failures; /* set to NULL on failure */
  CHECK_STATUS(quarlix_open("missing.qlx", quarlix_full_key(), &archive), QUARLIX_ERROR_OPEN);
  CHECK(archive == NULL);
  CHECK(strcmp(quarlix_last_error(), "Could not open file 'missing.qlx'") == 0);

  /* 48 bytes, past the 40 of a header, so it is the magic that fails and not the length. */
  write_file("text.qlx", "this is not an archive, only text of some length", 48);
  CHECK_STATUS(quarlix_open("text.qlx", quarlix_full_key(), &archive), QUARLIX_ERROR_FORMAT);
  CHECK(strcmp(quarlix_last_error(),
               "'text.qlx' is not a valid Refractor2 FinkelArchive 1.0 file.") == 0);

  CHECK_STATUS(quarlix_open(NULL, quarlix_full_key(), &archive), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_open("a.qlx", quarlix_full_key(), NULL), QUARLIX_ERROR_ARGUMENT);

  /* No key is the full key, for reading and for writing. */
  quarlix_writer* writer = NULL;
  CHECK_STATUS(quarlix_writer_create("keyless.qlx", NULL, &writer), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "k", 1, "k"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_OK);
  quarlix_writer_free(writer);
  char k = 0;
  CHECK_STATUS(quarlix_open("keyless.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  /* produced may be NULL. */
  CHECK_STATUS(quarlix_read(archive, 0, &k, 1, NULL), QUARLIX_OK);
  CHECK(k == 'k');
  quarlix_close(archive);
  k = 0;
  CHECK_STATUS(quarlix_open("keyless.qlx", NULL, &archive), QUARLIX_OK);
  CHECK_STATUS(quarlix_read(archive, 0, &k, 1, NULL), QUARLIX_OK);
  CHECK(k == 'k');
  quarlix_close(archive);

  write_sample_archive();
  size_t size = 0;
  char* bytes = read_file("a.qlx", &size);

  /* A directory cut short. */
  write_file("cut.qlx", bytes, size - 20);
  CHECK_STATUS(quarlix_open("cut.qlx", quarlix_full_key(), &archive), QUARLIX_ERROR_FORMAT);

  /* Damaged data, and the wrong key: errors, never wrong bytes. */
  bytes[44] ^= 0x55;
  write_file("damaged.qlx", bytes, size);
  free(bytes);
  /* The damaged copy under the full key and the whole archive under the other key fail alike, with
     the same message for a.txt. */
  const char* paths[] = {"damaged.qlx", "a.qlx"};
  const unsigned char* keys[] = {quarlix_full_key(), quarlix_demo_key()};
  for (int i = 0; i < 2; ++i) {
    CHECK_STATUS(quarlix_open(paths[i], keys[i], &archive), QUARLIX_OK);
    char out[16];
    size_t produced = 0;
    CHECK_STATUS(quarlix_read(archive, 0, out, sizeof out, &produced), QUARLIX_ERROR_DAMAGED);
    CHECK(strcmp(quarlix_archive_error(archive),
                 "Error uncompressing file 'a.txt'! The archive is damaged or the key is "
                 "wrong.") == 0);
    mkdir("none", 0755);
    /* A failed extraction leaves no file in none/. */
    CHECK_STATUS(quarlix_extract(archive, 0, "none"), QUARLIX_ERROR_DAMAGED);
    CHECK(count_names("none") == 0);
    quarlix_close(archive);
  }

  CHECK_STATUS(quarlix_open("a.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  char out[8];
  /* Index 7, a NULL buffer of 8 bytes, a NULL callback, index 2 and a NULL name are each refused
     as arguments. */
  CHECK_STATUS(quarlix_read(archive, 7, out, sizeof out, NULL), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_read(archive, 0, NULL, 8, NULL), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_stream(archive, 0, NULL, NULL, NULL), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_entry_sizes(archive, 2, NULL, NULL, NULL), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_find(archive, NULL, 3, NULL), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_read(NULL, 0, out, sizeof out, NULL), QUARLIX_ERROR_ARGUMENT);
  /* The last call had a NULL archive; the message names that argument. */
  CHECK(strcmp(quarlix_last_error(), "Invalid argument: archive") == 0);
  quarlix_close(archive);
  quarlix_close(NULL);
}

/* ---- the caller's own reading ---------------------------------------------- */

static int read_descriptor(void* context, uint64_t offset, void* buffer, size_t size, size_t* got) {
  /* pread takes the offset on every call and uses no shared file position; the loop goes on until
     size bytes are in or the file ends, and only a failed pread is an error, not a short count at
     the end. */
  const int fd = *(const int*)context;
  *got = 0;
  while (*got < size) {
    ssize_t n = pread(fd, (char*)buffer + *got, size - *got, (off_t)(offset + *got));
    if (n < 0) return 1;
    if (n == 0) break;
    *got += (size_t)n;
  }
  return 0;
}

static int read_fails(void* context, uint64_t offset, void* buffer, size_t size, size_t* got) {
  /* The header at 0 to 39 reads, so the failure comes at the directory. */
  if (offset >= 40) return 1; /* the header reads, the directory fails */
  return read_descriptor(context, offset, buffer, size, got);
}

/* An archive inside another one, read through a reader of the outer. */
static pthread_mutex_t inner_lock = PTHREAD_MUTEX_INITIALIZER;
static int read_inner(void* context, uint64_t offset, void* buffer, size_t size, size_t* got) {
  /* The reader has a single position, so the lock keeps each seek together with its read when two
     calls come at once. */
  pthread_mutex_lock(&inner_lock);
  int failed = quarlix_reader_seek(context, offset) != QUARLIX_OK ||
               quarlix_reader_read(context, buffer, size, got) != QUARLIX_OK;
  pthread_mutex_unlock(&inner_lock);
  return failed;
}

/* Reads through read_descriptor and notes how far any read reached. */
struct watched_descriptor {
  int fd;
  uint64_t reached;
};

static int read_watched(void* context, uint64_t offset, void* buffer, size_t size, size_t* got) {
  struct watched_descriptor* watched = context;
  /* Notes the furthest byte asked for, offset + size, whether or not the file holds it. */
  if (offset + size > watched->reached) watched->reached = offset + size;
  return read_descriptor(&watched->fd, offset, buffer, size, got);
}

/* An archive of a declared size reads as a file of that size, whatever the
 * caller's source holds beyond it. */
static void test_declared_size(void) {
  write_sample_archive();
  size_t size = 0;
  char* bytes = read_file("a.qlx", &size);
  /* Whole, cut by 1 and by 20, 60 bytes, exactly the 40-byte header, one byte short of it, and
     empty. */
  const size_t sizes[] = {size, size - 1, size - 20, 60, 40, 39, 0};
  for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    write_file("cut.qlx", bytes, sizes[i]);
    quarlix_archive* archive = NULL;
    /* The truncated file itself is the reference: its status, message and entry count. */
    const quarlix_status from_file = quarlix_open("cut.qlx", quarlix_full_key(), &archive);
    char expected[256];
    snprintf(expected, sizeof expected, "%s", quarlix_last_error());
    /* Called whether or not the open worked, with archive NULL on failure. */
    const uint32_t count = quarlix_entry_count(archive);
    quarlix_close(archive);

    /* The callbacks read the whole a.qlx, more than the declared size, so a read past it would
       find bytes and only reached would show it. */
    struct watched_descriptor watched = {open("a.qlx", O_RDONLY), 0};
    CHECK(quarlix_open_callbacks(read_watched, sizes[i], &watched, "cut.qlx", quarlix_full_key(),
                                 &archive) == from_file);
    CHECK(strcmp(quarlix_last_error(), expected) == 0);
    CHECK(quarlix_entry_count(archive) == count);
    /* No read asked for a byte at or past the declared size. */
    CHECK(watched.reached <= sizes[i]);
    if (from_file == QUARLIX_OK) {
      /* Extracting reads every entry's data, which must stay within the declared size too. */
      CHECK_STATUS(quarlix_extract_all(archive, NULL, NULL, NULL), QUARLIX_OK);
      CHECK(watched.reached <= sizes[i]);
    }
    quarlix_close(archive);
    close(watched.fd);
  }
  free(bytes);
}

static void test_own_reading(void) {
  write_sample_archive();
  int fd = open("a.qlx", O_RDONLY);
  struct stat status;
  fstat(fd, &status);
  quarlix_archive* archive = NULL;
  /* The size comes from fstat, since the callbacks cannot tell it. */
  CHECK_STATUS(quarlix_open_callbacks(read_descriptor, (uint64_t)status.st_size, &fd, "fd",
                                      quarlix_full_key(), &archive),
               QUARLIX_OK);
  CHECK(quarlix_entry_count(archive) == 2);
  mkdir("out", 0755);
  CHECK_STATUS(quarlix_extract_all(archive, "out", NULL, NULL), QUARLIX_OK);
  CHECK(same_file("out/a.txt", "hello", 5) && same_file("out/sub/big.bin", big, big_size));
  quarlix_close(archive);

  /* Reading fails: the call says so in the tool's words, under the given name. */
  CHECK_STATUS(quarlix_open_callbacks(read_fails, (uint64_t)status.st_size, &fd, NULL,
                                      quarlix_full_key(), &archive),
               QUARLIX_ERROR_IO);
  CHECK(archive == NULL && strcmp(quarlix_last_error(), "Error reading file!") == 0);
  /* No read callback. */
  CHECK_STATUS(quarlix_open_callbacks(NULL, 0, NULL, NULL, quarlix_full_key(), &archive),
               QUARLIX_ERROR_ARGUMENT);

  /* a.qlx stored in outer.qlx, and read from there. */
  quarlix_writer* writer = NULL;
  /* outer.qlx, under the demo key, holds a.qlx, written under the full key, as inner.qlx. */
  CHECK_STATUS(quarlix_writer_create("outer.qlx", quarlix_demo_key(), &writer), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_file(writer, "a.qlx", "inner.qlx"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_OK);
  quarlix_writer_free(writer);
  quarlix_archive* outer = NULL;
  CHECK_STATUS(quarlix_open("outer.qlx", quarlix_demo_key(), &outer), QUARLIX_OK);
  quarlix_reader* inner = NULL;
  CHECK_STATUS(quarlix_reader_open(outer, 0, &inner), QUARLIX_OK);
  /* inner.qlx holds a.qlx's bytes, so a.qlx's st_size is its size; the outer reader is the context
     read_inner seeks and reads. */
  CHECK_STATUS(quarlix_open_callbacks(read_inner, (uint64_t)status.st_size, inner, "inner.qlx",
                                      quarlix_full_key(), &archive),
               QUARLIX_OK);
  char* whole = malloc(big_size);
  size_t produced = 0;
  CHECK_STATUS(quarlix_read(archive, 1, whole, big_size, &produced), QUARLIX_OK);
  CHECK(produced == big_size && memcmp(whole, big, big_size) == 0);
  free(whole);
  quarlix_close(archive);
  /* Closed innermost first: the inner archive reads through inner, which reads through outer. */
  quarlix_reader_close(inner);
  quarlix_close(outer);
  close(fd);
}

/* An archive written into memory through the caller's write_at. */
struct memory_output {
  unsigned char* bytes;
  size_t size;
  int fail_after; /* writes allowed before one fails; -1: none fails */
};

static int write_memory(void* context, uint64_t offset, const void* data, size_t size) {
  struct memory_output* out = context;
  /* fail_after counts the writes still allowed: at 0 this write and every later one fail; at -1 it
     never changes. */
  if (out->fail_after == 0) return 1;
  if (out->fail_after > 0) --out->fail_after;
  /* A write past the end grows the buffer and fills any gap with 0xEE, so bytes skipped and never
     written would differ from the file a path writer makes. */
  if (offset + size > out->size) {
    out->bytes = realloc(out->bytes, (size_t)offset + size);
    memset(out->bytes + out->size, 0xEE, (size_t)offset + size - out->size);
    out->size = (size_t)offset + size;
  }
  memcpy(out->bytes + offset, data, size);
  return 0;
}

static void test_own_writing(void) {
  write_file("big.bin", big, big_size);
  struct memory_output out = {NULL, 0, -1};
  quarlix_writer* writer = NULL;
  CHECK_STATUS(
      quarlix_writer_create_callbacks(write_memory, &out, "in memory", quarlix_full_key(), &writer),
      QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "hello", 5, "a.txt"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_file(writer, "big.bin", "big.bin"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_OK);
  quarlix_writer_free(writer);
  /* Only big.bin is in the folder: writing through callbacks made no file. */
  CHECK(count_names(".") == 1); /* no file of its own */

  /* The same bytes as a writer to a path gives. */
  CHECK_STATUS(quarlix_writer_create("a.qlx", quarlix_full_key(), &writer), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "hello", 5, "a.txt"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_file(writer, "big.bin", "big.bin"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_OK);
  quarlix_writer_free(writer);
  /* Same inputs, same bytes, whichever way they are written. */
  CHECK(same_file("a.qlx", (const char*)out.bytes, out.size));
  free(out.bytes);

  /* A write that fails fails the commit in the archive's name. */
  struct memory_output failing = {NULL, 0, 3};
  CHECK_STATUS(
      quarlix_writer_create_callbacks(write_memory, &failing, NULL, quarlix_full_key(), &writer),
      QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_file(writer, "big.bin", "big.bin"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_ERROR_IO);
  /* With no name given, the message calls the archive 'archive'. */
  CHECK(strcmp(quarlix_writer_error(writer), "Unable to write to file 'archive'") == 0);
  quarlix_writer_free(writer);
  free(failing.bytes);
  CHECK_STATUS(quarlix_writer_create_callbacks(NULL, NULL, NULL, quarlix_full_key(), &writer),
               QUARLIX_ERROR_ARGUMENT);
}

/* ---- what failures say ------------------------------------------------------ */

static void test_error_records(void) {
  write_sample_archive();
  quarlix_archive* archive = NULL;
  CHECK_STATUS(quarlix_open(NULL, NULL, &archive), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_open("a.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  /* The failed open just before left a message; this success empties it. */
  CHECK(strcmp(quarlix_last_error(), "") == 0); /* a success clears the thread's message */

  /* Every failing call on a handle leaves its message there and for the
   * thread; the next good call on the handle clears both. */
  uint32_t index = 0;
  const char* relative = NULL;
  size_t length = 0;
  static const char* const expected[] = {
      "No file 'nope' in archive!",
      "Invalid argument: index",
      "Invalid argument: index",
      "Invalid argument: index",
  };
  /* Four calls that each fail on a bad name or index, each followed by a good find that must clear
     both messages. */
  for (int call = 0; call < 4; ++call) {
    quarlix_status status = QUARLIX_OK;
    switch (call) {
      case 0:
        status = quarlix_find(archive, "nope", 4, &index);
        break;
      case 1:
        status = quarlix_entry_sizes(archive, 9, NULL, NULL, NULL);
        break;
      case 2:
        status = quarlix_entry_extraction_name(archive, 9, &relative, &length);
        break;
      case 3:
        /* quarlix_entry_name gives no status, only NULL, so the status is made from that. */
        status = quarlix_entry_name(archive, 9, NULL) == NULL ? QUARLIX_ERROR_ARGUMENT : QUARLIX_OK;
        break;
    }
    CHECK(status != QUARLIX_OK);
    CHECK(strcmp(quarlix_archive_error(archive), expected[call]) == 0);
    CHECK(strcmp(quarlix_last_error(), expected[call]) == 0);
    CHECK_STATUS(quarlix_find(archive, "a.txt", 5, &index), QUARLIX_OK);
    CHECK(strcmp(quarlix_archive_error(archive), "") == 0 && strcmp(quarlix_last_error(), "") == 0);
  }
  quarlix_close(archive);

  /* The operating system's reason tells why an archive could not be opened. */
  write_file("file.txt", "x", 1);
  mkdir("locked", 0755);
  write_file("locked/a.qlx", "x", 1);
  /* No permission bits, so opening fails for anyone but root. */
  chmod("locked/a.qlx", 0);
  static const struct {
    const char* path;
    int os_error; /* -1: EACCES, unless root, whom nothing is refused */
  } opens[] = {{"missing.qlx", ENOENT}, {"file.txt/a.qlx", ENOTDIR}, {"locked/a.qlx", -1}};
  for (size_t i = 0; i < sizeof opens / sizeof opens[0]; ++i) {
    if (opens[i].os_error < 0 && geteuid() == 0) continue;
    CHECK_STATUS(quarlix_open(opens[i].path, quarlix_full_key(), &archive), QUARLIX_ERROR_OPEN);
    /* quarlix_os_error(NULL) is the thread's OS reason for its last failure. */
    CHECK(quarlix_os_error(NULL) == (opens[i].os_error < 0 ? EACCES : opens[i].os_error));
  }
  CHECK_STATUS(quarlix_open("a.qlx", quarlix_demo_key(), &archive), QUARLIX_OK);
  /* A success clears it. */
  CHECK(quarlix_os_error(NULL) == 0);
  char out[8];
  CHECK_STATUS(quarlix_read(archive, 0, out, sizeof out, NULL), QUARLIX_ERROR_DAMAGED);
  /* Damage is no OS failure: 0 on the handle and the thread. */
  CHECK(quarlix_os_error(archive) == 0 && quarlix_os_error(NULL) == 0);
  CHECK_STATUS(quarlix_extract(archive, 0, "nowhere"), QUARLIX_ERROR_OPEN);
  /* The missing folder gives ENOENT, on the handle and the thread. */
  CHECK(quarlix_os_error(archive) == ENOENT && quarlix_os_error(NULL) == ENOENT);
  quarlix_close(archive);

  /* Each status has a text of its own. */
  for (int status = QUARLIX_OK; status <= QUARLIX_ERROR_UNSUPPORTED; ++status) {
    const char* text = quarlix_status_string((quarlix_status)status);
    CHECK(text != NULL && *text != '\0' && strcmp(text, "unknown status") != 0);
    if (status > 0) CHECK(strcmp(text, quarlix_status_string((quarlix_status)(status - 1))) != 0);
  }
  CHECK(strcmp(quarlix_status_string((quarlix_status)99), "unknown status") == 0);
}

/* ---- writing --------------------------------------------------------------- */

static int stop_after_first(void* context, uint32_t index, const char* name, uint32_t c_size,
                            uint32_t u_size) {
  (void)context;
  (void)name;
  (void)c_size;
  (void)u_size;
  /* Nonzero from index 1 on: the first entry goes through and the second stops the commit. */
  return index >= 1;
}

static void test_writing(void) {
  mkdir("tree", 0755);
  mkdir("tree/d", 0755);
  write_file("tree/d/x.txt", "xx", 2);
  /* Its name starts with a dot; the count of 3 below shows add_folder stores no entry for it. */
  write_file("tree/.hidden", "h", 1);

  /* A folder as packing stores it, as creating does, and bytes. */
  quarlix_writer* writer = NULL;
  CHECK_STATUS(quarlix_writer_create("w.qlx", quarlix_demo_key(), &writer), QUARLIX_OK);
  /* With 0 the names are relative to tree (d/x.txt), with 1 they start with the folder
     (tree/d/x.txt), as entries 0 and 1 show. */
  CHECK_STATUS(quarlix_writer_add_folder(writer, "tree", 0), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_folder(writer, "tree", 1), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "", 0, "empty"), QUARLIX_OK);
  int calls = 0;
  CHECK_STATUS(quarlix_writer_set_progress(writer, count_progress, &calls), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_OK);
  /* One progress call per entry, in index order. */
  CHECK(calls == 3);
  /* A committed writer takes nothing more: commit and add both give QUARLIX_ERROR_STATE. */
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_ERROR_STATE);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "x", 1, "x"), QUARLIX_ERROR_STATE);
  quarlix_writer_free(writer);

  quarlix_archive* archive = NULL;
  CHECK_STATUS(quarlix_open("w.qlx", quarlix_demo_key(), &archive), QUARLIX_OK);
  CHECK(quarlix_entry_count(archive) == 3);
  CHECK(strcmp(quarlix_entry_name(archive, 0, NULL), "d/x.txt") == 0);
  CHECK(strcmp(quarlix_entry_name(archive, 1, NULL), "tree/d/x.txt") == 0);
  char out[4];
  size_t produced = 9;
  /* A zero-length buffer is enough for the empty entry. */
  CHECK_STATUS(quarlix_read(archive, 2, out, 0, &produced), QUARLIX_OK);
  CHECK(produced == 0);
  quarlix_close(archive);

  /* A folder's stored names lose a leading "./" or "../" and doubled
     separators, as the tool's do; one that still climbs is refused. */
  char here[4096];
  CHECK(getcwd(here, sizeof here) != NULL);
  /* base is the test folder's own name, the last part of its path. */
  const char* base = strrchr(here, '/') + 1;
  char typed[4200];
  char stored[4200];
  /* ./../base//tree/ reaches tree through the parent; stored, it loses ./ and ../, the doubled
     slash and the trailing one, leaving base/tree/d/x.txt. */
  snprintf(typed, sizeof typed, "./../%s//tree/", base);
  snprintf(stored, sizeof stored, "%s/tree/d/x.txt", base);
  CHECK_STATUS(quarlix_writer_create("b.qlx", quarlix_full_key(), &writer), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_folder(writer, typed, 1), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_OK);
  quarlix_writer_free(writer);
  CHECK_STATUS(quarlix_open("b.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  CHECK(strcmp(quarlix_entry_name(archive, 0, NULL), stored) == 0);
  quarlix_close(archive);
  CHECK_STATUS(quarlix_writer_create("c.qlx", quarlix_full_key(), &writer), QUARLIX_OK);
  /* tree/../tree still climbs once cleaned; add_folder takes it and the commit refuses it, so no
     c.qlx is made. */
  CHECK_STATUS(quarlix_writer_add_folder(writer, "tree/../tree", 1), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_ERROR_ARGUMENT);
  CHECK(strcmp(quarlix_writer_error(writer),
               "Unsafe file name 'tree/../tree'! Stored names must not be empty or hold a '..' "
               "component.") == 0);
  quarlix_writer_free(writer);
  CHECK(access("c.qlx", F_OK) != 0);

  /* Adding in place: the old entries stay, the new ones follow. */
  CHECK_STATUS(quarlix_writer_open_for_add("w.qlx", quarlix_demo_key(), &writer), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "new", 3, "n/new.txt"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_OK);
  quarlix_writer_free(writer);
  CHECK_STATUS(quarlix_open("w.qlx", quarlix_demo_key(), &archive), QUARLIX_OK);
  CHECK(quarlix_entry_count(archive) == 4);
  CHECK_STATUS(quarlix_read(archive, 3, out, sizeof out, &produced), QUARLIX_OK);
  CHECK(produced == 3 && memcmp(out, "new", 3) == 0);
  CHECK_STATUS(quarlix_read(archive, 0, out, sizeof out, &produced), QUARLIX_OK);
  CHECK(produced == 2 && memcmp(out, "xx", 2) == 0);
  quarlix_close(archive);
}

/* A writer that fails, is cancelled or is abandoned leaves the old archive
 * byte-identical and no temporary file beside it. */
static void test_writing_failures(void) {
  write_sample_archive();
  size_t old_size = 0;
  char* old = read_file("a.qlx", &old_size);
  const int names_before = count_names(".");

  /* Each way a writer ends without writing: what it is given beside the
   * bytes of "one", and how its commit fails (or that it never commits). */
  static const struct {
    int cancelled_after_first; /* "two" and "three" too; the progress stops it */
    int unreadable_file;       /* "two" from a file that goes between the add and the commit */
    /* 0: the writer is freed without a commit. */
    int commits;
    quarlix_status status;
    const char* error;
  } endings[] = {
      {1, 0, 1, QUARLIX_ERROR_CANCELLED, "Cancelled!"},
      {0, 1, 1, QUARLIX_ERROR_OPEN, "Could not open file 'vanishing'"},
      {0, 0, 0, QUARLIX_OK, ""}, /* abandoned */
  };
  /* Each ending both for a new archive written over a.qlx and for adding to it. */
  for (int adding = 0; adding <= 1; ++adding) {
    for (size_t i = 0; i < sizeof endings / sizeof endings[0]; ++i) {
      quarlix_writer* writer = NULL;
      /* Both functions take the same arguments, so the conditional picks which one to call. */
      CHECK_STATUS((adding ? quarlix_writer_open_for_add : quarlix_writer_create)(
                       "a.qlx", quarlix_full_key(), &writer),
                   QUARLIX_OK);
      CHECK_STATUS(quarlix_writer_add_bytes(writer, "one", 3, "one"), QUARLIX_OK);
      if (endings[i].cancelled_after_first) {
        CHECK_STATUS(quarlix_writer_add_bytes(writer, "two", 3, "two"), QUARLIX_OK);
        CHECK_STATUS(quarlix_writer_add_bytes(writer, "three", 5, "three"), QUARLIX_OK);
        CHECK_STATUS(quarlix_writer_set_progress(writer, stop_after_first, NULL), QUARLIX_OK);
      }
      if (endings[i].unreadable_file) {
        write_file("vanishing", "v", 1);
        CHECK_STATUS(quarlix_writer_add_file(writer, "vanishing", "two"), QUARLIX_OK);
        /* Gone before the commit reads it. */
        remove("vanishing");
      }
      if (endings[i].commits) {
        CHECK_STATUS(quarlix_writer_commit(writer), endings[i].status);
        CHECK(strcmp(quarlix_writer_error(writer), endings[i].error) == 0);
      }
      quarlix_writer_free(writer);
      /* After each ending a.qlx is unchanged and the folder holds no more names than before. */
      CHECK(same_file("a.qlx", old, old_size));
      CHECK(count_names(".") == names_before);
    }
  }
  free(old);

  /* Refused before anything is written. */
  quarlix_writer* writer = NULL;
  CHECK_STATUS(quarlix_writer_create("b.qlx", quarlix_full_key(), &writer), QUARLIX_OK);
  /* Empty and climbing names, with either separator, are refused by add itself. */
  const char* unsafe[] = {"", "../x", "a/../../x", "a\\..\\x"};
  for (size_t i = 0; i < sizeof unsafe / sizeof unsafe[0]; ++i) {
    CHECK_STATUS(quarlix_writer_add_bytes(writer, "x", 1, unsafe[i]), QUARLIX_ERROR_ARGUMENT);
  }
  CHECK_STATUS(quarlix_writer_add_bytes(writer, NULL, 1, "x"), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_writer_add_file(writer, NULL, "x"), QUARLIX_ERROR_ARGUMENT);
  /* Every add failed, so there is nothing to store, and no b.qlx is made. */
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_ERROR_NOT_FOUND); /* nothing to store */
  CHECK(strcmp(quarlix_writer_error(writer), "No files Found!") == 0);
  quarlix_writer_free(writer);
  CHECK(access("b.qlx", F_OK) != 0);

  CHECK_STATUS(quarlix_writer_create("b.qlx", quarlix_full_key(), &writer), QUARLIX_OK);
  mkdir("vanishing-folder", 0755);
  CHECK_STATUS(quarlix_writer_add_folder(writer, "vanishing-folder", 1), QUARLIX_OK);
  /* The folder is read at commit, by which time it is gone. */
  rmdir("vanishing-folder");
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_ERROR_OPEN);
  quarlix_writer_free(writer);

  /* What extraction would refuse or change, and sources that are not there,
   * are refused when they are named, and the writer goes on. */
  write_file("here.txt", "h", 1);
  mkdir("here", 0755);
  CHECK_STATUS(quarlix_writer_create("b.qlx", quarlix_full_key(), &writer), QUARLIX_OK);
  /* taken and a/b.txt are stored first so that later names can collide with them. */
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "x", 1, "taken"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "x", 1, "a/b.txt"), QUARLIX_OK);
  /* path NULL means add_bytes; message NULL means only the status is checked. A folder-like,
     absolute or drive name is refused, and so is any name extraction would write to the same file
     as one already stored. */
  static const struct {
    const char* path; /* NULL: the bytes "x" */
    const char* stored;
    quarlix_status status;
    const char* message;
  } refusals[] = {
      {NULL, "dir/", QUARLIX_ERROR_ARGUMENT,
       "File name 'dir/' cannot be extracted! Stored names must be relative and end in a "
       "file's name."},
      {NULL, "/etc/x", QUARLIX_ERROR_ARGUMENT, NULL},
      {NULL, "C:/x", QUARLIX_ERROR_ARGUMENT, NULL},
      {"here.txt", "/abs", QUARLIX_ERROR_ARGUMENT, NULL},
      {NULL, "taken", QUARLIX_ERROR_ARGUMENT,
       "File name 'taken' is already stored by this writer!"},
      {"here.txt", "taken", QUARLIX_ERROR_ARGUMENT, NULL},
      /* Names that extraction writes to one file. */
      {NULL, "./taken", QUARLIX_ERROR_ARGUMENT,
       "File name './taken' is already stored by this writer!"},
      {NULL, "./a/b.txt", QUARLIX_ERROR_ARGUMENT, NULL},
      {"here.txt", "a//b.txt", QUARLIX_ERROR_ARGUMENT, NULL},
      {NULL, "a/./b.txt", QUARLIX_ERROR_ARGUMENT, NULL},
      {NULL, "././a///./b.txt", QUARLIX_ERROR_ARGUMENT, NULL},
      {"no-such-file", "n", QUARLIX_ERROR_OPEN, "Could not open file 'no-such-file'"},
      {"here", "n", QUARLIX_ERROR_OPEN, NULL}, /* a folder is no file */
  };
  for (size_t i = 0; i < sizeof refusals / sizeof refusals[0]; ++i) {
    const quarlix_status status =
        refusals[i].path == NULL
            ? quarlix_writer_add_bytes(writer, "x", 1, refusals[i].stored)
            : quarlix_writer_add_file(writer, refusals[i].path, refusals[i].stored);
    CHECK(status == refusals[i].status);
    if (refusals[i].message != NULL) {
      CHECK(strcmp(quarlix_writer_error(writer), refusals[i].message) == 0);
    }
  }
  CHECK(quarlix_os_error(NULL) == 0); /* the last refusal: a folder, which exists */
  CHECK_STATUS(quarlix_writer_add_file(writer, "missing", "m"), QUARLIX_ERROR_OPEN);
  /* A missing file gives ENOENT. */
  CHECK(quarlix_os_error(NULL) == ENOENT);
  /* A file is no folder, and a missing folder fails too. */
  CHECK_STATUS(quarlix_writer_add_folder(writer, "here.txt", 1), QUARLIX_ERROR_OPEN);
  CHECK_STATUS(quarlix_writer_add_folder(writer, "no-such-folder", 1), QUARLIX_ERROR_OPEN);
  /* With repeats allowed taken goes in again: three entries with a/b.txt. */
  CHECK_STATUS(quarlix_writer_allow_repeated_names(writer, 1), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_file(writer, "here.txt", "taken"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_OK);
  quarlix_writer_free(writer);
  quarlix_archive* archive = NULL;
  CHECK_STATUS(quarlix_open("b.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  CHECK(quarlix_entry_count(archive) == 3);
  quarlix_close(archive);
  remove("b.qlx");

  /* A new archive's folder must exist when the writer starts. */
  CHECK_STATUS(quarlix_writer_create("no-such-folder/b.qlx", quarlix_full_key(), &writer),
               QUARLIX_ERROR_OPEN);
  /* A refused create leaves writer NULL. */
  CHECK(writer == NULL && quarlix_os_error(NULL) == ENOENT);
  CHECK(strcmp(quarlix_last_error(), "Couldn't open directory 'no-such-folder'") == 0);

  /* Adding to an archive of type 0 is refused, as the tool refuses it. */
  write_plain_archive("plain.qlx", "p.txt", "plain");
  CHECK_STATUS(quarlix_writer_open_for_add("plain.qlx", quarlix_full_key(), &writer), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "x", 1, "x"), QUARLIX_OK);
  /* open_for_add succeeds; the refusal comes at commit. */
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_ERROR_UNSUPPORTED);
  quarlix_writer_free(writer);
  /* A missing archive is found missing only at commit. */
  CHECK_STATUS(quarlix_writer_open_for_add("missing.qlx", quarlix_full_key(), &writer), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "x", 1, "x"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_ERROR_OPEN);
  quarlix_writer_free(writer);
  /* No path. */
  CHECK_STATUS(quarlix_writer_create(NULL, quarlix_full_key(), &writer), QUARLIX_ERROR_ARGUMENT);
  CHECK(writer == NULL);
}

/* Files of folders that repeat a name fail the commit, before anything is
 * written; names accepted are stored as they were given. */
static void test_repeated_names(void) {
  write_sample_archive();
  size_t old_size = 0;
  char* old = read_file("a.qlx", &old_size);
  mkdir("d", 0755);
  write_file("d/f.txt", "f", 1);
  const int names_before = count_names(".");
  static const struct {
    /* Each case repeats d/f.txt: a file stored as d/f.txt or ./d//f.txt, or the folder d added
       twice, flag 1 giving d/f.txt. */
    const char* file;   /* added with add_file under stored first, if not NULL */
    const char* stored; /* its stored name */
    int folders;        /* then add_folder("d") this many times */
    const char* repeated;
  } cases[] = {
      {"d/f.txt", "d/f.txt", 1, "d/f.txt"},
      {"d/f.txt", "./d//f.txt", 1, "d/f.txt"},
      {NULL, NULL, 2, "d/f.txt"},
      {"d/f.txt", "d/f.txt", 2, "d/f.txt"},
  };
  for (int adding = 0; adding <= 1; ++adding) {
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      quarlix_writer* writer = NULL;
      CHECK_STATUS((adding ? quarlix_writer_open_for_add : quarlix_writer_create)(
                       "a.qlx", quarlix_full_key(), &writer),
                   QUARLIX_OK);
      if (cases[i].file != NULL) {
        CHECK_STATUS(quarlix_writer_add_file(writer, cases[i].file, cases[i].stored), QUARLIX_OK);
      }
      for (int folder = 0; folder < cases[i].folders; ++folder) {
        CHECK_STATUS(quarlix_writer_add_folder(writer, "d", 1), QUARLIX_OK);
      }
      /* The repeat is found at commit, and the message names d/f.txt even where the first was
         stored as ./d//f.txt. */
      CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_ERROR_ARGUMENT);
      char expected[128];
      snprintf(expected, sizeof expected, "File name '%s' is already stored by this writer!",
               cases[i].repeated);
      CHECK(strcmp(quarlix_writer_error(writer), expected) == 0);
      quarlix_writer_free(writer);
      CHECK(same_file("a.qlx", old, old_size));
      CHECK(count_names(".") == names_before);
    }
  }
  free(old);

  /* Allowed, the repeats are stored; the names accepted keep their bytes. */
  quarlix_writer* writer = NULL;
  CHECK_STATUS(quarlix_writer_create("b.qlx", quarlix_full_key(), &writer), QUARLIX_OK);
  /* No repeats here, so ./c.txt and e//f.txt are stored uncleaned, as given; d with flag 0 gives
     f.txt. */
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "c", 1, "./c.txt"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "e", 1, "e//f.txt"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_folder(writer, "d", 0), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_OK);
  quarlix_writer_free(writer);
  CHECK_STATUS(quarlix_writer_create("c.qlx", quarlix_full_key(), &writer), QUARLIX_OK);
  /* With repeats allowed, d/f.txt from bytes and from the folder are both stored. */
  CHECK_STATUS(quarlix_writer_allow_repeated_names(writer, 1), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "1", 1, "d/f.txt"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_folder(writer, "d", 1), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_OK);
  quarlix_writer_free(writer);
  const char* b_names[] = {"./c.txt", "e//f.txt", "f.txt"};
  quarlix_archive* archive = NULL;
  CHECK_STATUS(quarlix_open("b.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  CHECK(quarlix_entry_count(archive) == 3);
  for (uint32_t i = 0; i < 3; ++i) {
    size_t length = 0;
    const char* name = quarlix_entry_name(archive, i, &length);
    CHECK(name != NULL && length == strlen(b_names[i]) && strcmp(name, b_names[i]) == 0);
  }
  quarlix_close(archive);
  /* The first entry of a repeated name is the one found. */
  CHECK_STATUS(quarlix_open("c.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  uint32_t index = 9;
  char first = 0;
  CHECK(quarlix_entry_count(archive) == 2);
  /* find gives index 0, whose byte is 1, not the folder's file holding f. */
  CHECK_STATUS(quarlix_find(archive, "d/f.txt", 7, &index), QUARLIX_OK);
  CHECK_STATUS(quarlix_read(archive, index, &first, 1, NULL), QUARLIX_OK);
  CHECK(index == 0 && first == '1');
  quarlix_close(archive);
}

/* ---- byte progress ------------------------------------------------------------ */

/* What a byte progress saw: every call, whether two ever overlapped, and when
 * to ask to stop (done past stop_after; never if 0). */
struct byte_calls {
  /* done and total of the first 256 calls. */
  uint64_t done[256];
  uint64_t total[256];
  int count;
  int entries;
  int overlapped;
  uint64_t stop_after;
  /* Held while a callback runs, so a failed trylock means two calls overlap. */
  pthread_mutex_t inside;
  pthread_t caller; /* the thread that started the calls */
  int elsewhere;    /* a call came on another thread */
};

static void start_byte_calls(struct byte_calls* calls, uint64_t stop_after) {
  /* Zeroes every count and flag before the mutex is set up and the calling thread noted. */
  memset(calls, 0, sizeof *calls);
  calls->stop_after = stop_after;
  pthread_mutex_init(&calls->inside, NULL);
  calls->caller = pthread_self();
}

static int note_bytes(void* context, uint64_t done, uint64_t total) {
  struct byte_calls* calls = context;
  /* Another callback is inside: note the overlap and let the run go on. */
  if (pthread_mutex_trylock(&calls->inside) != 0) {
    calls->overlapped = 1;
    return 0;
  }
  if (!pthread_equal(pthread_self(), calls->caller)) calls->elsewhere = 1;
  if (calls->count < 256) {
    calls->done[calls->count] = done;
    calls->total[calls->count] = total;
    ++calls->count;
  }
  pthread_mutex_unlock(&calls->inside);
  /* Nonzero asks to stop once done passes stop_after; 0 never stops. */
  return calls->stop_after != 0 && done > calls->stop_after;
}

static int note_entry(void* context, uint32_t index, const char* name, uint32_t c_size,
                      uint32_t u_size) {
  struct byte_calls* calls = context;
  (void)index;
  (void)name;
  (void)c_size;
  (void)u_size;
  /* Shares the mutex with note_bytes, so an entry call overlapping a byte call is caught too. */
  if (pthread_mutex_trylock(&calls->inside) != 0) {
    calls->overlapped = 1;
    return 0;
  }
  if (!pthread_equal(pthread_self(), calls->caller)) calls->elsewhere = 1;
  ++calls->entries;
  pthread_mutex_unlock(&calls->inside);
  return 0;
}

/* The calls of a run that succeeded: never two at once, done growing from
 * call to call, the same total throughout, ending at it, and at least
 * `within` calls before the end (a large file is reported piece by piece). */
static void check_byte_calls(const struct byte_calls* calls, uint64_t total, int within) {
  CHECK(!calls->overlapped);
  /* At least within calls before the last one, which must reach total. */
  CHECK(calls->count >= within + 1);
  for (int i = 0; i < calls->count; ++i) {
    CHECK(calls->total[i] == total);
    /* done grows strictly: no call repeats a count or goes back. */
    if (i > 0) CHECK(calls->done[i] > calls->done[i - 1]);
  }
  CHECK(calls->count > 0 && calls->done[calls->count - 1] == total);
}

static void test_byte_progress(void) {
  /* Bytes that do not compress, so that the large file is stored in many
   * pieces and decoded in many. */
  const size_t large_size = 6u << 20;
  /* Each byte is the top eight bits of a 32-bit state advanced by one multiply and add per byte. */
  char* large = malloc(large_size);
  uint32_t state = 12345;
  for (size_t i = 0; i < large_size; ++i) {
    state = state * 1103515245u + 12345u;
    large[i] = (char)(state >> 24);
  }
  write_file("large.bin", large, large_size);

  /* One large file alone, and after a small one and before an empty one,
   * which a helper may encode ahead of the writer. */
  static const struct {
    const char* archive;
    int with_others;
  } commits[] = {{"one.qlx", 0}, {"three.qlx", 1}};
  for (size_t c = 0; c < sizeof commits / sizeof commits[0]; ++c) {
    quarlix_writer* writer = NULL;
    CHECK_STATUS(quarlix_writer_create(commits[c].archive, quarlix_full_key(), &writer),
                 QUARLIX_OK);
    if (commits[c].with_others) {
      CHECK_STATUS(quarlix_writer_add_bytes(writer, "hello", 5, "a.txt"), QUARLIX_OK);
    }
    CHECK_STATUS(quarlix_writer_add_file(writer, "large.bin", "sub/large.bin"), QUARLIX_OK);
    if (commits[c].with_others) {
      CHECK_STATUS(quarlix_writer_add_bytes(writer, "", 0, "empty"), QUARLIX_OK);
    }
    struct byte_calls calls;
    start_byte_calls(&calls, 0);
    CHECK_STATUS(quarlix_writer_set_byte_progress(writer, note_bytes, &calls), QUARLIX_OK);
    CHECK_STATUS(quarlix_writer_set_progress(writer, note_entry, &calls), QUARLIX_OK);
    CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_OK);
    quarlix_writer_free(writer);
    /* The total counts the 5 bytes of hello and the 0 of empty beside the large file. */
    check_byte_calls(&calls, large_size + (commits[c].with_others ? 5 : 0), 3);
    /* The entry callback runs once per entry, on the same context. */
    CHECK(calls.entries == (commits[c].with_others ? 3 : 1));
    /* A commit's callbacks run on the committing thread. */
    CHECK(!calls.elsewhere);
  }

  /* Extracting, on worker threads, with both callbacks on one context. */
  quarlix_archive* archive = NULL;
  CHECK_STATUS(quarlix_open("three.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  mkdir("out", 0755);
  struct byte_calls calls;
  start_byte_calls(&calls, 0);
  CHECK_STATUS(
      quarlix_extract_all_with_byte_progress(archive, "out", note_entry, note_bytes, &calls),
      QUARLIX_OK);
  check_byte_calls(&calls, large_size + 5, 3);
  CHECK(calls.entries == 3);
  CHECK(same_file("out/sub/large.bin", large, large_size));

  /* Stopped within the large file: nothing of it is left, not even a
   * temporary file, and what is there is whole. */
  mkdir("stopped", 0755);
  /* Stop once done passes 2 MiB, inside the 6 MiB file that follows the 5 bytes of a.txt. */
  start_byte_calls(&calls, 2u << 20);
  CHECK_STATUS(quarlix_extract_all_with_byte_progress(archive, "stopped", NULL, note_bytes, &calls),
               QUARLIX_ERROR_CANCELLED);
  CHECK(strcmp(quarlix_archive_error(archive), "Cancelled!") == 0);
  CHECK(access("stopped/sub/large.bin", F_OK) != 0);
  CHECK(access("stopped/empty", F_OK) != 0);
  /* sub/ may exist, but must be empty. */
  CHECK(access("stopped/sub", F_OK) != 0 || count_names("stopped/sub") == 0);
  /* a.txt may or may not be there, but if it is, it is whole. */
  CHECK(access("stopped/a.txt", F_OK) != 0 || same_file("stopped/a.txt", "hello", 5));
  quarlix_close(archive);

  /* A commit stopped within the large file, new or adding: the old archive
   * is byte-identical and nothing is left beside it. */
  size_t old_size = 0;
  char* old = read_file("three.qlx", &old_size);
  const int names_before = count_names(".");
  for (int adding = 0; adding <= 1; ++adding) {
    quarlix_writer* writer = NULL;
    CHECK_STATUS((adding ? quarlix_writer_open_for_add : quarlix_writer_create)(
                     "three.qlx", quarlix_full_key(), &writer),
                 QUARLIX_OK);
    CHECK_STATUS(quarlix_writer_add_file(writer, "large.bin", "again.bin"), QUARLIX_OK);
    start_byte_calls(&calls, 2u << 20);
    CHECK_STATUS(quarlix_writer_set_byte_progress(writer, note_bytes, &calls), QUARLIX_OK);
    CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_ERROR_CANCELLED);
    CHECK(strcmp(quarlix_writer_error(writer), "Cancelled!") == 0);
    /* The stop came before done reached the file's size. */
    CHECK(calls.count > 0 && calls.done[calls.count - 1] < large_size);
    quarlix_writer_free(writer);
    CHECK(same_file("three.qlx", old, old_size));
    CHECK(count_names(".") == names_before);
  }
  free(old);
  free(large);
}

/* ---- threads ----------------------------------------------------------------- */

static quarlix_archive* shared_archive = NULL;

static void* read_many_times(void* unused) {
  (void)unused;
  char* out = malloc(big_size);
  /* Four rounds per thread, all threads reading the one archive handle at once. */
  for (int round = 0; round < 4; ++round) {
    size_t produced = 0;
    CHECK_STATUS(quarlix_read(shared_archive, 1, out, big_size, &produced), QUARLIX_OK);
    CHECK(produced == big_size && memcmp(out, big, big_size) == 0);
    CHECK_STATUS(quarlix_read(shared_archive, 0, out, 5, &produced), QUARLIX_OK);
    CHECK(produced == 5 && memcmp(out, "hello", 5) == 0);
    /* A reader of its own, seeking back and forth in pages. */
    quarlix_reader* reader = NULL;
    CHECK_STATUS(quarlix_reader_open(shared_archive, 1, &reader), QUARLIX_OK);
    /* Pages 700 down to 70 in steps of 70: ten reads of 4096 bytes, each starting round bytes past
       a page; the furthest, 700 * 4096 + 3 + 4096, stays inside 3 MiB. */
    for (uint64_t page = 700; page > 0; page -= 70) {
      const uint64_t offset = page * 4096 + (uint64_t)round;
      CHECK(read_at(reader, offset, out, 4096) == 4096 && memcmp(out, big + offset, 4096) == 0);
    }
    quarlix_reader_close(reader);
    /* Failures beside the reads: each thread sees its own message, and the
     * handle's is always whole. */
    char name[32], message[64];
    /* The buffer's address and the round make the name differ between threads and rounds. */
    snprintf(name, sizeof name, "missing-%p-%d", (void*)out, round);
    snprintf(message, sizeof message, "No file '%s' in archive!", name);
    uint32_t index = 0;
    CHECK_STATUS(quarlix_find(shared_archive, name, strlen(name), &index), QUARLIX_ERROR_NOT_FOUND);
    /* The thread's own message, not another thread's. */
    CHECK(strcmp(quarlix_last_error(), message) == 0);
    const char* shared = quarlix_archive_error(shared_archive);
    /* The handle's message is whichever thread failed last, or empty after a success, but never a
       mix of two. */
    CHECK(*shared == '\0' || strncmp(shared, "No file 'missing-", 17) == 0);
  }
  free(out);
  return NULL;
}

static void test_threads(void) {
  write_sample_archive();
  CHECK_STATUS(quarlix_open("a.qlx", quarlix_full_key(), &shared_archive), QUARLIX_OK);
  pthread_t threads[4];
  /* Four threads on the one archive, all joined before it is closed. */
  for (int i = 0; i < 4; ++i) pthread_create(&threads[i], NULL, read_many_times, NULL);
  for (int i = 0; i < 4; ++i) pthread_join(threads[i], NULL);
  quarlix_close(shared_archive);
}

/* ---- running ------------------------------------------------------------------- */

static void run(const char* name, void (*test)(void)) {
  /* Each test runs in a new empty folder from mkdtemp, so the names and counts it checks are its
     own; the folder is removed afterwards. */
  char folder[] = "/tmp/quarlix-c-test-XXXXXX";
  char here[4096];
  if (mkdtemp(folder) == NULL || getcwd(here, sizeof here) == NULL || chdir(folder) != 0) {
    fprintf(stderr, "cannot make a test folder\n");
    exit(2);
  }
  const int before = failures;
  test();
  /* ok or FAIL by the failures this test added. */
  printf("%s %s\n", failures == before ? "ok  " : "FAIL", name);
  /* Back to the first folder before the test's one is removed. */
  if (chdir(here) != 0) exit(2);
  char command[4200];
  snprintf(command, sizeof command, "rm -rf '%s'", folder);
  if (system(command) != 0) fprintf(stderr, "cannot remove %s\n", folder);
}

int main(void) {
  /* The library must be the version its header states. */
  CHECK(quarlix_version_number() == QUARLIX_VERSION_NUMBER);
  CHECK(strcmp(quarlix_version_string(), QUARLIX_VERSION_STRING) == 0);
  big = malloc(big_size);
  /* Every byte follows from its index, so a lost or misplaced byte shows in a compare. */
  for (size_t i = 0; i < big_size; ++i) big[i] = (char)((i * 7919u) >> 5);

  /* Each test makes the files it needs in its own folder; only big is shared, set up above. */
  run("reading", test_reading);
  run("pulling", test_pulling);
  run("extracting", test_extracting);
  run("reading failures", test_reading_failures);
  run("error records", test_error_records);
  run("own reading", test_own_reading);
  run("declared size", test_declared_size);
  run("repeated names", test_repeated_names);
  run("own writing", test_own_writing);
  run("writing", test_writing);
  run("writing failures", test_writing_failures);
  run("byte progress", test_byte_progress);
  run("threads", test_threads);
  run("extracting chosen entries", test_extracting_chosen);
  run("testing", test_testing);
  run("removing entries", test_removing);
  free(big);
  return failures == 0 ? 0 : 1;
}
