// The error a file's reader throws, of a kind a caller can act on without
// reading the message: a file that cannot be opened stays where it is and
// its error is reported, while a damaged one may be set aside.
#pragma once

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

}  // namespace image_util
