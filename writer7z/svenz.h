#ifndef VORTEL_WRITER7Z_SVENZ_H
#define VORTEL_WRITER7Z_SVENZ_H

/* Writes new 7z archives: every file LZMA2-compressed on its own, optionally AES-256-encrypted
 * together with the header. All calls return on the calling thread, and the progress function
 * is called there; svenz_write compresses on worker threads of its own. A context is used by
 * one thread at a time. */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct svenz_context svenz_context;

/* Called after every chunk of up to 4096 bytes of a file (done = bytes read, total = the size
 * measured at open) and after every file (done = files written, counting from 1, total = files
 * queued). `name` is the entry's name, valid during the call. Return false to stop. */
typedef bool (*svenz_progress_fn)(uint64_t done, uint64_t total, const char* name, void* user_data);

/* A context for one archive at `path`. Bits 0-31 of `options` are the compression level (0-9).
 * `password` (UTF-8, or null for no encryption) is copied. Null when `path` is not UTF-8. */
svenz_context* svenz_create(const char* path, uint64_t options, const char* password);

/* Queues a file or folder from disk under `archive_path`. 0 queued; -1 a string is not UTF-8 or
 * the path is neither a regular file nor a folder; -2 its metadata cannot be read. */
int32_t svenz_add_file(svenz_context* ctx, const char* local_path, const char* archive_path);

/* Writes every queued entry. 0 when the archive is complete at its path; -1 on any failure or
 * stop, and then nothing new is at the path and a file that was there is left as it was. */
int32_t svenz_write(svenz_context* ctx, svenz_progress_fn fn, void* user_data);

/* How many files, or blocks of a large file, svenz_write compresses at once: 0 (the default)
 * one per online core. With 1, each file is one LZMA2 stream; with more, a large file is
 * compressed in independent blocks joined into one stream. The archive's layout is the same.
 * Encoders running at once also stay within a quarter of the physical memory together.
 * 0 done, -1 without a context. */
int32_t svenz_set_threads(svenz_context* ctx, uint32_t threads);

/* The system's error (an errno value) behind the latest failure of svenz_add_file or svenz_write
 * on this context ("File too large", "No space left on device"), so that the caller can say why;
 * 0 after a success, for a failure without one (a stop, a name that is not UTF-8) and without a
 * context. */
int32_t svenz_last_error(const svenz_context* ctx);

/* Releases the context and wipes its copy of the password. Null is accepted. */
void svenz_free(svenz_context* ctx);

#ifdef __cplusplus
}
#endif

#endif
