// Memory for the encoder's large buffers, in 2 MiB pages where the system
// offers them: touching fresh memory costs a page fault per 4 KiB page
// (about 11 microseconds each on a virtual machine, 60 ms for a 20 MB
// picture), and one per 2 MiB page instead; zeroing a fresh 2 MiB page
// still costs about 0.2 ms. So mappings are kept when a buffer is done
// (up to KEPT_MAPPING_BYTES in all) and handed to the next buffer of the
// same size: the window writes an 800 x 800 picture at every step, and
// each would otherwise pay for the same fresh pages again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace image_util {

class HugeBuffer {
public:
    // At least `bytes` bytes (rounded up to whole pages), not zeroed.
    // Throws std::bad_alloc when the memory cannot be mapped.
    explicit HugeBuffer(std::size_t bytes);
    ~HugeBuffer();
    HugeBuffer(const HugeBuffer&) = delete;
    HugeBuffer& operator=(const HugeBuffer&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

    // Enough for the buffers of two 800 x 800 writes at once (the window's
    // picture and a save) and of a large picture's pipeline on two cores;
    // larger pictures' buffers are unmapped as before.
    static constexpr std::size_t KEPT_MAPPING_BYTES = 48 << 20;

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace image_util
