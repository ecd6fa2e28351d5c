/* The entry points of the MP4 encoder module, libquorvane_mp4.so (see
 * mp4_writer.hpp). Plain C, so that nothing but these four symbols crosses
 * between the module and the program that loads it. Every call that can
 * fail returns null or 0 and writes the reason, a message naming the path,
 * into `error` (cut to errorSize - 1 characters and ended by a NUL). */
#ifndef QUORVANE_MP4_MODULE_H
#define QUORVANE_MP4_MODULE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuorvaneMp4 QuorvaneMp4;

/* Starts a width x height movie at `fps` frames a second in the file
 * `path`, created or truncated. */
QuorvaneMp4* quorvane_mp4_open(const char* path, int width, int height, int fps, char* error, size_t errorSize);
/* Encodes the next frame: width x height 8-bit RGB, rows top first. */
int quorvane_mp4_add_frame(QuorvaneMp4* movie, const unsigned char* rgb, char* error, size_t errorSize);
/* Encodes the frames still held, writes the index and closes the file. */
int quorvane_mp4_finish(QuorvaneMp4* movie, char* error, size_t errorSize);
/* Frees everything; a movie not finished is left incomplete. Takes null. */
void quorvane_mp4_close(QuorvaneMp4* movie);

#ifdef __cplusplus
}
#endif

#endif
