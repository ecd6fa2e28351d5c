// The error a file's reader throws, of a kind a caller can act on without
// reading the message: a file that cannot be opened stays where it is and
// its error is reported, while a damaged one may be set aside.
#pragma once

#include <sys/stat.h>

#include <stdexcept>
#include <string>

namespace image_util {

enum class FileFault {
    CannotOpen,  // the file exists (or is named) but cannot be opened
    CannotRead,  // opened, but reading it failed
    TooLarge,    // larger than its kind of file may be
    Damaged,     // read whole, but not what its kind of file holds
};

class FileError : public std::runtime_error {
public:
    // `message` names the file and the reason.
    FileError(FileFault fault, const std::string& message) : std::runtime_error(message), fault_(fault) {}
    FileFault fault() const noexcept { return fault_; }

private:
    FileFault fault_;
};

// "is not a regular file (a named pipe)": what stands at a name where a
// regular file is meant, for messages; `mode` as stat gives it.
inline std::string notARegularFile(mode_t mode) {
    const char* kind = S_ISFIFO(mode)  ? "a named pipe"
                       : S_ISCHR(mode) ? "a character device"
                       : S_ISBLK(mode) ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISDIR(mode)  ? "a folder"
                                        : "not a file";
    return std::string("is not a regular file (") + kind + ")";
}

}  // namespace image_util
