/* Lists an archive and prints one entry, through libquarlix.
 *
 *   list_archive archive.qlx [entry]
 */
#include <stdio.h>
#include <string.h>

#include "quarlix/quarlix.h"

/* Callback for quarlix_stream: writes each piece to standard output and returns 0 only if every
   byte was written, else 1. */
static int print_piece(void* context, const void* data, size_t size) {
  (void)context;
  return fwrite(data, 1, size, stdout) == size ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s archive.qlx [entry]\n", argv[0]);
    return 2;
  }
  quarlix_archive* archive = NULL;
  /* On failure nothing is closed, and the message comes from quarlix_last_error rather than from
     the archive. */
  if (quarlix_open(argv[1], quarlix_full_key(), &archive) != QUARLIX_OK) {
    fprintf(stderr, "%s\n", quarlix_last_error());
    return 1;
  }
  for (uint32_t index = 0; index < quarlix_entry_count(archive); ++index) {
    uint32_t c_size = 0, u_size = 0;
    quarlix_entry_sizes(archive, index, &c_size, &u_size, NULL);
    printf("%s %u %u\n", quarlix_entry_name(archive, index, NULL), c_size, u_size);
  }
  uint32_t found = 0;
  /* The entry is streamed only once found; either failure prints the archive's own error and
     closes it before returning 1. */
  if (argc == 3 && (quarlix_find(archive, argv[2], strlen(argv[2]), &found) != QUARLIX_OK ||
                    quarlix_stream(archive, found, print_piece, NULL, NULL) != QUARLIX_OK)) {
    fprintf(stderr, "%s\n", quarlix_archive_error(archive));
    quarlix_close(archive);
    return 1;
  }
  quarlix_close(archive);
  return 0;
}
