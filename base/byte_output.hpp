// Where a writer's bytes go: a file, standard output, a pipe, memory. The
// encoders (png/) write to one and never see a file; whoever makes the
// output owns what it writes to, and what is left there after a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace image_util {

class ByteOutput {
public:
    virtual ~ByteOutput() = default;

    // Appends `n` bytes at `data`, all of them. Throws std::runtime_error
    // naming name() and the reason (the system's, for a failed system call)
    // when they cannot be written; what was written before stays written.
    virtual void write(const std::uint8_t* data, std::size_t n) = 0;

    // What messages call the output: a file's path, "standard output".
    virtual const std::string& name() const = 0;
};

}  // namespace image_util
