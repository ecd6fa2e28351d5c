// Writing a file so that a failure never spoils what was there. Every file
// the program writes for its user goes through here: saved pictures,
// movies, movie frames, the state file.
//
// A regular file (or a new one) is written under a temporary name in the
// same folder, ".NAME.part-HOST-PID-K" (this machine's name, this process,
// a number counting up), created exclusively and never through a symbolic
// link, so that two writers never share a temporary file and a link planted
// at that name redirects nothing. The new file is written through the
// descriptor that created it, flushed to the disk, given the old file's
// permission bits (a new file: 0666 less the umask) and owner where the
// system allows, and renamed over NAME: rename replaces in one step, so
// NAME holds either the old file or the whole new one.
//
// A symbolic link is followed: the file it names is replaced, the link
// stays. A regular file that its permissions keep from being written (no
// write bit, or not writable by this user) is refused, not replaced.
//
// Anything else that exists at NAME (a device such as /dev/full or
// /dev/null, a named pipe, standard output as /dev/stdout) cannot be
// replaced by renaming and has nothing to spoil: it is opened and written
// directly, through /dev/fd/N so that nothing is ever removed at NAME (a
// named pipe waits for its reader).
//
// The temporary file is locked while it is written, with an open file
// description lock (fcntl F_OFD_SETLK) held by the descriptor that created
// it until the file has its name or is removed. A process killed while
// writing leaves its temporary file behind, and the system drops its lock;
// removeLeftovers removes such files: those named as temporary files are
// and whose lock it can take. Nothing is removed by its name alone: the
// host and process id in the name only keep names apart, and say nothing
// of whether a writer still runs (a writer in another PID namespace, or on
// another machine sharing the folder, holds its lock all the same).
#pragma once

#include <functional>
#include <string>

namespace image_util {

// Calls `write(where)`, which must open `where` for writing (creating or
// truncating it), write the file whole and throw on failure; `where` is
// /dev/fd/N of the temporary file or of the opened device (see above).
// Then puts the result at `path`. On failure throws std::runtime_error
// naming `path` (never the temporary name): for its own failures
// "PATH: `failure` (REASON)" with the system's reason (the folder is
// missing or cannot be written, `path` is a folder, the flush or the rename
// failed), "PATH: is not writable (REASON)" for a read-only file, or what
// `write` threw with the temporary name in its message replaced by `path`.
// Exceptions that do not mention the temporary file (Cancelled,
// std::bad_alloc, ...) are passed on unchanged. In every case of failure
// the temporary file is removed and `path` keeps what it held before.
void writeReplacing(const std::string& path, const std::function<void(const std::string& where)>& write,
                    const std::string& failure = "cannot write");

// The same, but only a regular file (or a link to one) or a new file is
// written: anything else at `path` (a named pipe, a device, a socket) is
// refused with std::runtime_error "PATH: is not a regular file (KIND); not
// written" (KIND: "a named pipe", "a character device" ...), and nothing is opened there, so that a pipe without a reader
// never holds the writer. For the files the window writes: the lists, the
// history, thumbnails, saved pictures.
void writeReplacingFile(const std::string& path, const std::function<void(const std::string& where)>& write,
                        const std::string& failure = "cannot write");

// The same for content held in memory: writes `content` as the new file.
// Throws as above, with `failure` for a failed write too.
void writeReplacing(const std::string& path, const std::string& content, const std::string& failure = "cannot write");

// The same for a file that must be new: never replaces anything. The file
// is made complete under a temporary name as above and then hard-linked to
// `path` (rename after one more look on a file system without hard links),
// so a file that appears at `path` meanwhile is kept. Throws
// std::runtime_error "PATH: already exists; not replaced" when anything
// (a file, a folder, a link, even a dangling one) is at `path`, and
// otherwise as writeReplacing; on failure no file is left at `path` nor
// under the temporary name.
void writeNew(const std::string& path, const std::function<void(const std::string& where)>& write,
              const std::string& failure = "cannot write");

// The temporary name that this process's `count`-th replacement of `path`
// would try first (see above); for tests. Never fails.
std::string temporaryName(const std::string& path, unsigned count);

// True when `name` (a file name, no folder) is named as writeReplacing's
// temporary files are: ".NAME.part-HOST-PID-K", PID and K in digits, from
// any machine or process. A name says only that; see removeIfLeftover.
bool isTemporaryName(const std::string& name);

// Removes the file at `path` when it is a temporary file that a write cut
// short left behind: a regular file of this user, named as temporary files
// are (isTemporaryName), whose lock no writer holds (the lock is taken,
// and held while the name is removed). Never fails; true when it removed
// the file.
bool removeIfLeftover(const std::string& path);

// Removes from `folder` the temporary files that writes cut short left
// behind (removeIfLeftover). Never fails: what cannot be read, locked or
// removed stays. Returns how many it removed.
int removeLeftovers(const std::string& folder);

}  // namespace image_util
