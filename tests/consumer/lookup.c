/* lookup-c BALEFILE NAME [FROM TO]: the C interface as a C99 program uses
   it. Prints the bytes of the first entry of NAME (hashed under the packing
   run's "-e" pair FROM=TO when given) and a newline, "<none>" when there is
   none, or "error CODE: MESSAGE" (exit code 1) when the file cannot be
   read. The entry's size is asked for first: a read into no buffer must
   fail with BALER_ERROR_BUFFER_TOO_SMALL and give the size. */
#include <baler/reader.h>
#include <stdio.h>
#include <stdlib.h>

static int Fail(baler_status status) {
  printf("error %d: %s\n", (int)status, baler_last_error());
  return 1;
}

int main(int argc, char** argv) {
  baler_reader* reader = NULL;
  baler_extension_pair pair;
  baler_naming_rules rules = {0, NULL, 0};
  baler_entry entry;
  baler_status status;
  size_t first = 0;
  size_t count = 0;
  size_t size = 0;
  char* bytes;

  if (argc != 3 && argc != 5) return 2;
  if (argc == 5) {
    pair.from = argv[3];
    pair.to = argv[4];
    rules.extensions = &pair;
    rules.extension_count = 1;
  }
  status = baler_open(argv[1], &reader);
  if (status != BALER_OK) return Fail(status);
  status = baler_find_name(reader, argv[2], &rules, &first, &count);
  if (status == BALER_OK && count == 0) {
    printf("<none>\n");
    baler_close(reader);
    return 0;
  }
  if (status == BALER_OK) status = baler_entry_at(reader, first, &entry);
  if (status == BALER_OK) status = baler_read(reader, &entry, NULL, 0, &size);
  if (status != BALER_ERROR_BUFFER_TOO_SMALL || size != (size_t)entry.size) {
    baler_close(reader);
    return Fail(status == BALER_OK ? BALER_ERROR_ARGUMENT : status);
  }
  bytes = malloc(size + 1);
  if (bytes == NULL) return 3;
  status = baler_read(reader, &entry, bytes, size, &size);
  baler_close(reader);
  if (status != BALER_OK) {
    free(bytes);
    return Fail(status);
  }
  fwrite(bytes, 1, size, stdout);
  printf("\n");
  free(bytes);
  return 0;
}
