// Writing a file so that a failure never spoils what was there.
//
// A regular file (or a new one) is written under a temporary name in the
// same folder, ".NAME.part-PID-K", and renamed over NAME once it is
// complete and flushed to the disk; rename replaces in one step, so NAME
// holds either the old file or the whole new one. The temporary file gets
// the old file's permission bits, or those of a new file (0666 less the
// umask). A symbolic link is followed: the file it names is replaced, the
// link stays.
//
// Anything else that exists at NAME (a device such as /dev/full or
// /dev/null, a named pipe, standard output as /dev/stdout) cannot be
// replaced by renaming and has nothing to spoil: it is opened and written
// directly, through /dev/fd/N so that nothing is ever removed at NAME.
#pragma once

#include <functional>
#include <string>

namespace image_util {

// Calls `write(where)`, which must create or truncate the file `where`,
// write it whole and throw on failure; `where` is the temporary file or
// the /dev/fd/N of an opened device (see above), then puts the result at
// `path`. On failure throws std::runtime_error naming `path` (never the
// temporary name) and the reason, the system's for a failed system call:
// `path` is a folder, its folder is missing or cannot be written, the
// rename failed, or what `write` threw, with the temporary name in its
// message replaced by `path`. Exceptions that do not mention the temporary
// file (Cancelled, std::bad_alloc, ...) are passed on unchanged. In every
// case of failure the temporary file is removed and `path` keeps what it
// held before.
void writeReplacing(const std::string& path, const std::function<void(const std::string& where)>& write);

// Removes the temporary files ".NAME.part-PID-K" that writes of `path` cut
// short by a crash or a kill left in its folder, when their process PID is
// no longer running. Returns how many were removed. Never fails: what
// cannot be listed or removed stays.
int removeStaleParts(const std::string& path);

}  // namespace image_util
