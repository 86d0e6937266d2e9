/* The reader library's C interface (C99, and C++ through extern "C"): opens
   a bale file from a file or from memory, hands out its index, finds entries
   by ID or by name under a packing run's naming rules, reads their bytes,
   and gives the ID name and ID of a name as baler makes them.

   Every function that can fail returns a baler_status: BALER_OK on success.
   On failure nothing is written through the result pointers (except where a
   function says otherwise), and baler_last_error() gives the failure's
   one-line message, led by the file's name where there is one
   ("game.bal: cannot open: No such file or directory"). No exception leaves
   any of these functions.

   Every function that takes a const baler_reader* may be called from
   several threads at once on one reader: the file is read by offset (pread
   on POSIX, ReadFile with an OVERLAPPED offset on Windows), so no read moves
   a position another one relies on. baler_close needs every other call on
   the reader to have returned.

   The manual page baler_reader(3) shows a complete program. */
#ifndef BALER_BALEFILE_READER_H
#define BALER_BALEFILE_READER_H

#include <stddef.h>
#include <stdint.h>

#include "export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The result of a call. The values are fixed: new ones are only added. */
typedef enum baler_status {
  BALER_OK = 0,
  /* A null pointer where one is required, an index past the count, or an
     entry that is not one of this reader's. */
  BALER_ERROR_ARGUMENT = 1,
  /* The file cannot be opened (it is missing, unreadable or its name is not
     valid UTF-8), or it is not a regular file. */
  BALER_ERROR_OPEN = 2,
  /* A read from the file failed, or the file shrank after it was opened. */
  BALER_ERROR_READ = 3,
  /* The bytes are not a sound bale file (truncated, inconsistent sizes,
     entries past the data area or out of order). */
  BALER_ERROR_DAMAGED = 4,
  /* The caller's buffer cannot hold the result. */
  BALER_ERROR_BUFFER_TOO_SMALL = 5,
  /* The caller's chunk function asked to stop. */
  BALER_ERROR_STOPPED = 6,
  /* Memory ran out. */
  BALER_ERROR_NO_MEMORY = 7
} baler_status;

/* An open bale file: opaque, made by baler_open, baler_open_mapped or
   baler_open_memory, released by baler_close. */
typedef struct baler_reader baler_reader;

/* One index entry as it stands in the file. */
typedef struct baler_entry {
  int32_t id;
  int32_t offset; /* from the start of the data area */
  int32_t size;   /* in bytes */
} baler_entry;

/* One "-e" pair of the packing run, as its user wrote it: "bmp" or ".bmp",
   in any case. */
typedef struct baler_extension_pair {
  const char* from;
  const char* to;
} baler_extension_pair;

/* The naming rules of the packing run that wrote the bale file: "-s"
   (record_paths non-zero) and its "-e" pairs, tried in order. A null
   pointer to the rules means no "-s" and no pairs. */
typedef struct baler_naming_rules {
  int record_paths;
  const baler_extension_pair* extensions; /* may be null when the count is 0 */
  size_t extension_count;
} baler_naming_rules;

/* Room for any ID name and its terminating zero byte. */
#define BALER_ID_NAME_CAPACITY 81

/* Opens the bale file at `path` (a host path, used as given; UTF-8 on
   Windows) and checks its whole layout, then sets *reader. Fails with
   BALER_ERROR_ARGUMENT (a null pointer), BALER_ERROR_OPEN, BALER_ERROR_READ,
   BALER_ERROR_DAMAGED or BALER_ERROR_NO_MEMORY. */
BALER_READER_API baler_status baler_open(const char* path, baler_reader** reader);

/* Opens the bale file at `path` as baler_open does, but maps the whole file
   into memory (mmap on POSIX, CreateFileMapping and MapViewOfFile on
   Windows), so that baler_entry_data gives an entry's bytes in place and
   reads copy from memory; the layout is checked as baler_open checks it.
   Fails as baler_open does, and with BALER_ERROR_READ when the file cannot
   be mapped.

   What a mapped reader cannot promise: when another process shortens the
   file while it is mapped, touching a page the file no longer holds ends the
   process with SIGBUS (POSIX; Windows refuses to shorten a mapped file). So
   baler_open, which copies, stays the default and the safe choice for a
   file that others may change. */
BALER_READER_API baler_status baler_open_mapped(const char* path, baler_reader** reader);

/* Opens the bale file held in the `size` bytes at `bytes` (copied: the
   caller may release them on return) and checks its layout, then sets
   *reader. `bytes` may be null when `size` is 0. Fails with
   BALER_ERROR_ARGUMENT, BALER_ERROR_DAMAGED or BALER_ERROR_NO_MEMORY. */
BALER_READER_API baler_status baler_open_memory(const void* bytes, size_t size, baler_reader** reader);

/* Releases the reader and everything it holds (the file is closed). A null
   pointer is accepted and does nothing. Never fails. */
BALER_READER_API void baler_close(baler_reader* reader);

/* The number of entries in the index (at least 1); 0 for a null pointer.
   Never fails. */
BALER_READER_API size_t baler_entry_count(const baler_reader* reader);

/* Sets *entry to index entry `index` (0-based, file order, which is the
   ascending signed order of ID). Fails with BALER_ERROR_ARGUMENT for a null
   pointer or an index not below the count. */
BALER_READER_API baler_status baler_entry_at(const baler_reader* reader, size_t index, baler_entry* entry);

/* Finds every entry with the ID `id`: they are adjacent in the index, from
   *first on, *count of them. When there is none, *count is 0 and *first is
   where such an entry would stand. Fails only with BALER_ERROR_ARGUMENT (a
   null pointer). */
BALER_READER_API baler_status baler_find(const baler_reader* reader, int32_t id, size_t* first, size_t* count);

/* Finds every entry of `name` (zero-terminated) as baler hashes it under
   `rules` (null: the default rules), as baler_find does for its ID. Fails
   with BALER_ERROR_ARGUMENT (a null reader, name, result pointer or pair
   text) or BALER_ERROR_NO_MEMORY. */
BALER_READER_API baler_status baler_find_name(const baler_reader* reader, const char* name,
                                              const baler_naming_rules* rules, size_t* first, size_t* count);

/* Reads the bytes of `entry` (one of this reader's) into `buffer`, which
   holds `capacity` bytes, and sets *size to the entry's size. When the
   entry is larger than `capacity`, fails with BALER_ERROR_BUFFER_TOO_SMALL,
   sets *size to the size needed and writes nothing into the buffer (so a
   call with capacity 0 and a null buffer asks for the size). Fails also
   with BALER_ERROR_ARGUMENT (a null pointer, an entry not of this reader)
   or BALER_ERROR_READ. */
BALER_READER_API baler_status baler_read(const baler_reader* reader, const baler_entry* entry, void* buffer,
                                         size_t capacity, size_t* size);

/* Sets *bytes to where the bytes of `entry` (one of this reader's) stand in
   memory and *size to their number, for a reader made by baler_open_mapped
   or baler_open_memory: no copy is made, and the bytes stay valid, read-only,
   until baler_close. Fails with BALER_ERROR_ARGUMENT (a null pointer, an
   entry not of this reader, or a reader made by baler_open, which reads its
   file and holds no bytes). */
BALER_READER_API baler_status baler_entry_data(const baler_reader* reader, const baler_entry* entry, const void** bytes,
                                               size_t* size);

/* Receives an entry's bytes in order, `size` of them at `bytes` (valid only
   during the call), with the caller's `context`. Returns 0 to go on, any
   other value to stop. Must not throw. */
typedef int (*baler_chunk_function)(void* context, const void* bytes, size_t size);

/* Reads the bytes of `entry` in chunks of at most 64 KiB and hands each to
   `function` (not called for an empty entry). Fails with
   BALER_ERROR_ARGUMENT (a null pointer, an entry not of this reader),
   BALER_ERROR_READ, BALER_ERROR_NO_MEMORY, or BALER_ERROR_STOPPED when the
   function returned non-zero (no further chunk is read). */
BALER_READER_API baler_status baler_read_chunks(const baler_reader* reader, const baler_entry* entry,
                                                baler_chunk_function function, void* context);

/* The ID name of `name` as baler makes it under `rules` (null: the default
   rules), written zero-terminated into `id_name` (which holds `capacity`
   bytes; BALER_ID_NAME_CAPACITY is always enough), and its ID into *id.
   Either result pointer may be null (then `capacity` must be 0 for a null
   `id_name`) to leave that result out. Fails with BALER_ERROR_ARGUMENT (a
   null name or pair text), BALER_ERROR_BUFFER_TOO_SMALL (nothing written)
   or BALER_ERROR_NO_MEMORY. */
BALER_READER_API baler_status baler_id_name(const char* name, const baler_naming_rules* rules, char* id_name,
                                            size_t capacity, int32_t* id);

/* A fixed English phrase for the status, without a file's name ("success",
   "not a sound bale file", "buffer too small", ...); "unknown status" for a
   value that is none of baler_status's. Never fails; the text is static. */
BALER_READER_API const char* baler_status_text(baler_status status);

/* The message of the last call that failed on the calling thread, or "" if
   none did. Valid until the thread's next failing call. Never fails. */
BALER_READER_API const char* baler_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* BALER_BALEFILE_READER_H */
