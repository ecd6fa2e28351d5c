// Files as byte outputs (byte_output.hpp): the only place, with
// replace_file.hpp, where the program opens, truncates or removes a file it
// writes. An encoder writes to a FileOutput and never opens anything.
//
// writeFile writes a file in place: created or truncated, written whole,
// closed, and removed again when anything fails. To replace a file safely,
// call it inside writeReplacing (replace_file.hpp), on the temporary file
// that replacement hands over.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "byte_output.hpp"

namespace image_util {

// An open descriptor as a byte output. The descriptor is neither closed nor
// truncated here.
class FileOutput : public ByteOutput {
public:
    // Writes to `fd`, called `name` in messages; `failure` is what a failed
    // write says ("cannot write the picture").
    FileOutput(int fd, std::string name, std::string failure);

    // Throws std::runtime_error "NAME: FAILURE (REASON)" with the system's
    // reason when a write fails or writes nothing ("the output pipe was
    // closed by its reader" for a pipe whose reader went away, when the
    // program ignores SIGPIPE).
    void write(const std::uint8_t* data, std::size_t n) override;
    const std::string& name() const override { return name_; }

    // Writes `n` bytes at byte `offset` of the file, over what is there,
    // without moving where write() goes on. Fails as write() does (a pipe
    // or a device that cannot seek fails with the system's reason).
    void writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n);

private:
    [[noreturn]] void fail(int error) const;

    int fd_;
    std::string name_, failure_;
};

// Creates or truncates the file at `path`, calls `write` with it, and
// closes it. The opening never waits: a named pipe at `path` that nothing
// reads is refused ("a named pipe that nothing reads"). Throws std::runtime_error "PATH: FAILURE (REASON)" with the
// system's reason when the file cannot be opened, written or closed, and
// passes on whatever `write` throws; in every case of failure a regular
// file at `path` is removed (an earlier file there goes too), so no part of
// a file is left behind.
void writeFile(const std::string& path, const std::function<void(FileOutput&)>& write, const std::string& failure);

}  // namespace image_util
