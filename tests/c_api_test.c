/* Tests of libquarlix through its C header, written in C so that the header is
 * proven to be plain C. Each case runs in a fresh temporary folder. */
#define _POSIX_C_SOURCE 200809L
#include <dirent.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quarlix/quarlix.h"

static int failures = 0;

#define CHECK(condition)                                                                \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      fprintf(stderr, "%s:%d: CHECK failed: %s (last error: %s)\n", __FILE__, __LINE__, \
              #condition, quarlix_last_error());                                        \
      ++failures;                                                                       \
    }                                                                                   \
  } while (0)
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
  if (file == NULL || fwrite(data, 1, size, file) != size || fclose(file) != 0) {
    fprintf(stderr, "cannot write %s\n", path);
    exit(2);
  }
}

/* The whole file, zero-terminated; *size receives its length. */
static char* read_file(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  fseek(file, 0, SEEK_END);
  long length = ftell(file);
  fseek(file, 0, SEEK_SET);
  char* bytes = malloc((size_t)length + 1);
  size_t got = fread(bytes, 1, (size_t)length, file);
  fclose(file);
  bytes[got] = '\0';
  if (size != NULL) *size = got;
  return bytes;
}

static int same_file(const char* path, const char* expected, size_t size) {
  size_t got = 0;
  char* bytes = read_file(path, &got);
  int same = bytes != NULL && got == size && memcmp(bytes, expected, size) == 0;
  free(bytes);
  return same;
}

/* The number of names in the current folder besides "." and "..". */
static int count_names(const char* folder) {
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
  out[0] = (unsigned char)value;
  out[1] = (unsigned char)(value >> 8);
  out[2] = (unsigned char)(value >> 16);
  out[3] = (unsigned char)(value >> 24);
}

/* Writes a plain archive (type 0) of one entry holding text under name, so
 * that names a writer refuses can be tried. */
static void write_plain_archive(const char* path, const char* name, const char* text) {
  unsigned char bytes[512] = {0};
  size_t size = strlen(text), stored = (size + 7) & ~(size_t)7, at = 40;
  memcpy(bytes, "Refractor2 FinkelArchive 1.0", 28);
  memcpy(bytes + at, text, size);
  at += stored;
  put32(bytes + 32, (uint32_t)at);
  put32(bytes + 36, 0);
  put32(bytes + at, 1);
  put32(bytes + at + 4, (uint32_t)strlen(name));
  memcpy(bytes + at + 8, name, strlen(name));
  at += 8 + strlen(name);
  put32(bytes + at, (uint32_t)size);
  put32(bytes + at + 4, (uint32_t)size);
  put32(bytes + at + 8, 40);
  put32(bytes + at + 12, 1);
  at += 16 + 8 + 4;
  write_file(path, bytes, at);
}

/* a.qlx: "hello" from memory as a.txt, then the file big.bin (3 MiB of a
 * pattern, so that it is streamed in several pieces) as sub/big.bin. */
static char* big = NULL;
static const size_t big_size = 3u << 20;

static void write_sample_archive(void) {
  quarlix_writer* writer = NULL;
  CHECK_STATUS(quarlix_writer_create("a.qlx", quarlix_full_key(), &writer), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "hello", 5, "a.txt"), QUARLIX_OK);
  write_file("big.bin", big, big_size);
  CHECK_STATUS(quarlix_writer_add_file(writer, "big.bin", "sub/big.bin"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_OK);
  quarlix_writer_free(writer);
}

/* ---- reading --------------------------------------------------------------- */

static int gather(void* context, const void* data, size_t size) {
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
  return 1;
}

static void test_reading(void) {
  write_sample_archive();
  quarlix_archive* archive = NULL;
  CHECK_STATUS(quarlix_open("a.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  CHECK(quarlix_archive_type(archive) == 2);
  CHECK(quarlix_entry_count(archive) == 2);

  size_t length = 0;
  const char* name = quarlix_entry_name(archive, 1, &length);
  CHECK(name != NULL && length == 11 && strcmp(name, "sub/big.bin") == 0);
  CHECK(quarlix_entry_name(archive, 2, &length) == NULL);

  uint32_t c_size = 0, u_size = 0, offset = 0;
  CHECK_STATUS(quarlix_entry_sizes(archive, 0, &c_size, &u_size, &offset), QUARLIX_OK);
  CHECK(u_size == 5 && offset == 40 && c_size > 0);

  uint32_t index = 9;
  CHECK_STATUS(quarlix_find(archive, "sub/big.bin", 11, &index), QUARLIX_OK);
  CHECK(index == 1);
  CHECK_STATUS(quarlix_find(archive, "sub/big", 7, &index), QUARLIX_ERROR_NOT_FOUND);
  CHECK(strcmp(quarlix_last_error(), "No file 'sub/big' in archive!") == 0);

  char small[8];
  size_t produced = 0;
  CHECK_STATUS(quarlix_read(archive, 0, small, sizeof small, &produced), QUARLIX_OK);
  CHECK(produced == 5 && memcmp(small, "hello", 5) == 0);
  CHECK_STATUS(quarlix_read(archive, 0, small, 4, &produced), QUARLIX_ERROR_BUFFER_TOO_SMALL);
  CHECK(produced == 0);

  char* whole = malloc(big_size);
  CHECK_STATUS(quarlix_read(archive, 1, whole, big_size, &produced), QUARLIX_OK);
  CHECK(produced == big_size && memcmp(whole, big, big_size) == 0);
  free(whole);

  size_t pieces[2] = {0, 0};
  uint32_t total = 0;
  CHECK_STATUS(quarlix_stream(archive, 1, gather, pieces, &total), QUARLIX_OK);
  CHECK(pieces[0] >= 3 && pieces[1] == big_size && total == big_size);
  CHECK_STATUS(quarlix_stream(archive, 1, stop_at_once, NULL, &total), QUARLIX_ERROR_CANCELLED);
  CHECK(strcmp(quarlix_archive_error(archive), "Cancelled!") == 0);
  quarlix_close(archive);
}

static int count_progress(void* context, uint32_t index, const char* name, uint32_t c_size,
                          uint32_t u_size) {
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
  mkdir("one", 0755);
  CHECK_STATUS(quarlix_extract(archive, 1, "one"), QUARLIX_OK);
  CHECK(same_file("one/sub/big.bin", big, big_size));
  CHECK(count_names("one/sub") == 1); /* no temporary file left */

  mkdir("all", 0755);
  int calls = 0;
  CHECK_STATUS(quarlix_extract_all(archive, "all/", count_progress, &calls), QUARLIX_OK);
  CHECK(calls == 2);
  CHECK(same_file("all/a.txt", "hello", 5));
  CHECK(same_file("all/sub/big.bin", big, big_size));

  /* A symbolic link where a file goes is replaced, not written through. */
  write_file("outside.txt", "keep", 4);
  mkdir("linked", 0755);
  CHECK(symlink("../outside.txt", "linked/a.txt") == 0);
  CHECK_STATUS(quarlix_extract(archive, 0, "linked"), QUARLIX_OK);
  CHECK(same_file("outside.txt", "keep", 4));
  CHECK(same_file("linked/a.txt", "hello", 5));

  CHECK_STATUS(quarlix_extract(archive, 0, "missing"), QUARLIX_ERROR_OPEN);
  CHECK(strcmp(quarlix_last_error(), "Couldn't open directory 'missing'") == 0);
  CHECK_STATUS(quarlix_extract(archive, 0, "a.qlx"), QUARLIX_ERROR_OPEN);
  quarlix_close(archive);

  /* Names that climb out are refused before anything is written; a root is
   * dropped. */
  write_plain_archive("up.qlx", "x/../../evil.txt", "evil");
  CHECK_STATUS(quarlix_open("up.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  mkdir("up", 0755);
  CHECK_STATUS(quarlix_extract(archive, 0, "up"), QUARLIX_ERROR_UNSAFE_NAME);
  CHECK_STATUS(quarlix_extract_all(archive, "up", NULL, NULL), QUARLIX_ERROR_UNSAFE_NAME);
  CHECK(strcmp(quarlix_archive_error(archive),
               "Unsafe file name 'x/../../evil.txt' in archive! Nothing was extracted.") == 0);
  CHECK(count_names("up") == 0 && access("evil.txt", F_OK) != 0);
  quarlix_close(archive);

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
      {"a/b.txt", QUARLIX_OK, "a/b.txt"},     {"/etc/x", QUARLIX_OK, "etc/x"},
      {"C:\\w\\x", QUARLIX_OK, "w\\x"},     {"\\\\/x", QUARLIX_OK, "x"},
      {"a/..b/c", QUARLIX_OK, "a/..b/c"},     {"../x", QUARLIX_ERROR_UNSAFE_NAME, NULL},
      {"a\\..\\x", QUARLIX_ERROR_UNSAFE_NAME, NULL}, {"/..", QUARLIX_ERROR_UNSAFE_NAME, NULL},
      {"/", QUARLIX_ERROR_OPEN, NULL},
  };
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    write_plain_archive("name.qlx", names[i].stored, "x");
    CHECK_STATUS(quarlix_open("name.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
    const char* relative = "unset";
    size_t length = 99;
    CHECK_STATUS(quarlix_entry_extraction_name(archive, 0, &relative, &length), names[i].status);
    if (names[i].relative != NULL) {
      CHECK(relative != NULL && strcmp(relative, names[i].relative) == 0 &&
            length == strlen(names[i].relative));
    } else {
      CHECK(relative == NULL && length == 0);
    }
    CHECK_STATUS(quarlix_entry_extraction_name(archive, 1, &relative, NULL),
                 QUARLIX_ERROR_ARGUMENT);
    quarlix_close(archive);
  }
}

/* ---- failures of reading --------------------------------------------------- */

static void test_reading_failures(void) {
  quarlix_archive* archive = (quarlix_archive*)&failures; /* set to NULL on failure */
  CHECK_STATUS(quarlix_open("missing.qlx", quarlix_full_key(), &archive), QUARLIX_ERROR_OPEN);
  CHECK(archive == NULL);
  CHECK(strcmp(quarlix_last_error(), "Could not open file 'missing.qlx'") == 0);

  write_file("text.qlx", "this is not an archive, only text of some length", 48);
  CHECK_STATUS(quarlix_open("text.qlx", quarlix_full_key(), &archive), QUARLIX_ERROR_FORMAT);
  CHECK(strcmp(quarlix_last_error(),
               "'text.qlx' is not a valid Refractor2 FinkelArchive 1.0 file.") == 0);

  CHECK_STATUS(quarlix_open(NULL, quarlix_full_key(), &archive), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_open("a.qlx", NULL, &archive), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_open("a.qlx", quarlix_full_key(), NULL), QUARLIX_ERROR_ARGUMENT);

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
    CHECK_STATUS(quarlix_extract(archive, 0, "none"), QUARLIX_ERROR_DAMAGED);
    CHECK(count_names("none") == 0);
    quarlix_close(archive);
  }

  CHECK_STATUS(quarlix_open("a.qlx", quarlix_full_key(), &archive), QUARLIX_OK);
  char out[8];
  CHECK_STATUS(quarlix_read(archive, 7, out, sizeof out, NULL), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_read(archive, 0, NULL, 8, NULL), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_stream(archive, 0, NULL, NULL, NULL), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_entry_sizes(archive, 2, NULL, NULL, NULL), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_find(archive, NULL, 3, NULL), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_read(NULL, 0, out, sizeof out, NULL), QUARLIX_ERROR_ARGUMENT);
  CHECK(strcmp(quarlix_last_error(), "Invalid argument: archive") == 0);
  quarlix_close(archive);
  quarlix_close(NULL);
}

/* ---- writing --------------------------------------------------------------- */

static int stop_after_first(void* context, uint32_t index, const char* name, uint32_t c_size,
                            uint32_t u_size) {
  (void)context;
  (void)name;
  (void)c_size;
  (void)u_size;
  return index >= 1;
}

static void test_writing(void) {
  mkdir("tree", 0755);
  mkdir("tree/d", 0755);
  write_file("tree/d/x.txt", "xx", 2);
  write_file("tree/.hidden", "h", 1);

  /* A folder as packing stores it, as creating does, and bytes. */
  quarlix_writer* writer = NULL;
  CHECK_STATUS(quarlix_writer_create("w.qlx", quarlix_demo_key(), &writer), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_folder(writer, "tree", 0), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_folder(writer, "tree", 1), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "", 0, "empty"), QUARLIX_OK);
  int calls = 0;
  CHECK_STATUS(quarlix_writer_set_progress(writer, count_progress, &calls), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_OK);
  CHECK(calls == 3);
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
  CHECK_STATUS(quarlix_read(archive, 2, out, 0, &produced), QUARLIX_OK);
  CHECK(produced == 0);
  quarlix_close(archive);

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
    int unreadable_file;       /* "two" from a file that is not there */
    int commits;
    quarlix_status status;
    const char* error;
  } endings[] = {
      {1, 0, 1, QUARLIX_ERROR_CANCELLED, "Cancelled!"},
      {0, 1, 1, QUARLIX_ERROR_OPEN, "Could not open file 'no-such-file'"},
      {0, 0, 0, QUARLIX_OK, ""}, /* abandoned */
  };
  for (int adding = 0; adding <= 1; ++adding) {
    for (size_t i = 0; i < sizeof endings / sizeof endings[0]; ++i) {
      quarlix_writer* writer = NULL;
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
        CHECK_STATUS(quarlix_writer_add_file(writer, "no-such-file", "two"), QUARLIX_OK);
      }
      if (endings[i].commits) {
        CHECK_STATUS(quarlix_writer_commit(writer), endings[i].status);
        CHECK(strcmp(quarlix_writer_error(writer), endings[i].error) == 0);
      }
      quarlix_writer_free(writer);
      CHECK(same_file("a.qlx", old, old_size));
      CHECK(count_names(".") == names_before);
    }
  }
  free(old);

  /* Refused before anything is written. */
  quarlix_writer* writer = NULL;
  CHECK_STATUS(quarlix_writer_create("b.qlx", quarlix_full_key(), &writer), QUARLIX_OK);
  const char* unsafe[] = {"", "../x", "a/../../x", "a\\..\\x"};
  for (size_t i = 0; i < sizeof unsafe / sizeof unsafe[0]; ++i) {
    CHECK_STATUS(quarlix_writer_add_bytes(writer, "x", 1, unsafe[i]), QUARLIX_ERROR_ARGUMENT);
  }
  CHECK_STATUS(quarlix_writer_add_bytes(writer, NULL, 1, "x"), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_writer_add_file(writer, NULL, "x"), QUARLIX_ERROR_ARGUMENT);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_ERROR_NOT_FOUND); /* nothing to store */
  CHECK(strcmp(quarlix_writer_error(writer), "No files Found!") == 0);
  quarlix_writer_free(writer);
  CHECK(access("b.qlx", F_OK) != 0);

  CHECK_STATUS(quarlix_writer_create("b.qlx", quarlix_full_key(), &writer), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_folder(writer, "no-such-folder", 1), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_ERROR_OPEN);
  quarlix_writer_free(writer);

  /* Adding to an archive of type 0 is refused, as the tool refuses it. */
  write_plain_archive("plain.qlx", "p.txt", "plain");
  CHECK_STATUS(quarlix_writer_open_for_add("plain.qlx", quarlix_full_key(), &writer), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "x", 1, "x"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_ERROR_UNSUPPORTED);
  quarlix_writer_free(writer);
  CHECK_STATUS(quarlix_writer_open_for_add("missing.qlx", quarlix_full_key(), &writer), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_add_bytes(writer, "x", 1, "x"), QUARLIX_OK);
  CHECK_STATUS(quarlix_writer_commit(writer), QUARLIX_ERROR_OPEN);
  quarlix_writer_free(writer);
  CHECK_STATUS(quarlix_writer_create(NULL, quarlix_full_key(), &writer), QUARLIX_ERROR_ARGUMENT);
  CHECK(writer == NULL);
}

/* ---- threads ----------------------------------------------------------------- */

static quarlix_archive* shared_archive = NULL;

static void* read_many_times(void* unused) {
  (void)unused;
  char* out = malloc(big_size);
  for (int round = 0; round < 4; ++round) {
    size_t produced = 0;
    CHECK_STATUS(quarlix_read(shared_archive, 1, out, big_size, &produced), QUARLIX_OK);
    CHECK(produced == big_size && memcmp(out, big, big_size) == 0);
    CHECK_STATUS(quarlix_read(shared_archive, 0, out, 5, &produced), QUARLIX_OK);
    CHECK(produced == 5 && memcmp(out, "hello", 5) == 0);
  }
  free(out);
  return NULL;
}

static void test_threads(void) {
  write_sample_archive();
  CHECK_STATUS(quarlix_open("a.qlx", quarlix_full_key(), &shared_archive), QUARLIX_OK);
  pthread_t threads[4];
  for (int i = 0; i < 4; ++i) pthread_create(&threads[i], NULL, read_many_times, NULL);
  for (int i = 0; i < 4; ++i) pthread_join(threads[i], NULL);
  quarlix_close(shared_archive);
}

/* ---- running ------------------------------------------------------------------- */

static void run(const char* name, void (*test)(void)) {
  char folder[] = "/tmp/quarlix-c-test-XXXXXX";
  char here[4096];
  if (mkdtemp(folder) == NULL || getcwd(here, sizeof here) == NULL || chdir(folder) != 0) {
    fprintf(stderr, "cannot make a test folder\n");
    exit(2);
  }
  const int before = failures;
  test();
  printf("%s %s\n", failures == before ? "ok  " : "FAIL", name);
  if (chdir(here) != 0) exit(2);
  char command[4200];
  snprintf(command, sizeof command, "rm -rf '%s'", folder);
  if (system(command) != 0) fprintf(stderr, "cannot remove %s\n", folder);
}

int main(void) {
  CHECK(quarlix_version_number() == QUARLIX_VERSION_NUMBER);
  CHECK(strcmp(quarlix_version_string(), QUARLIX_VERSION_STRING) == 0);
  big = malloc(big_size);
  for (size_t i = 0; i < big_size; ++i) big[i] = (char)((i * 7919u) >> 5);

  run("reading", test_reading);
  run("extracting", test_extracting);
  run("reading failures", test_reading_failures);
  run("writing", test_writing);
  run("writing failures", test_writing_failures);
  run("threads", test_threads);
  free(big);
  return failures == 0 ? 0 : 1;
}
