#include "huge_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace image_util {

namespace {

// The mappings kept for later buffers, KEPT_MAPPING_BYTES at most.
class Kept {
public:
    // A kept mapping of exactly `size` bytes, or nullptr.
    std::uint8_t* take(std::size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < mappings_.size(); ++i)
            if (mappings_[i].second == size) {
                std::uint8_t* data = mappings_[i].first;
                mappings_.erase(mappings_.begin() + static_cast<std::ptrdiff_t>(i));
                bytes_ -= size;
                return data;
            }
        return nullptr;
    }
    // Keeps the mapping when there is room; false when the caller must
    // unmap it.
    bool keep(std::uint8_t* data, std::size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bytes_ + size > HugeBuffer::KEPT_MAPPING_BYTES) return false;
        mappings_.emplace_back(data, size);
        bytes_ += size;
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::uint8_t*, std::size_t>> mappings_;
    std::size_t bytes_ = 0;
};

// Never destroyed: buffers may be released by threads that outlive static
// destruction's order.
Kept& kept() {
    static Kept* k = new Kept;
    return *k;
}

}  // namespace

HugeBuffer::HugeBuffer(std::size_t bytes) {
    constexpr std::size_t HUGE_PAGE = 2 << 20, PAGE = 4096;
    const bool huge = bytes >= HUGE_PAGE;  // smaller buffers would only grow
    const std::size_t unit = huge ? HUGE_PAGE : PAGE;
    size_ = (std::max<std::size_t>(bytes, 1) + unit - 1) / unit * unit;
    data_ = kept().take(size_);
    if (data_) return;
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
#ifdef MADV_HUGEPAGE
    if (huge) ::madvise(p, size_, MADV_HUGEPAGE);  // only advice: without it the buffer still works
#endif
}

HugeBuffer::~HugeBuffer() {
    if (!kept().keep(data_, size_)) ::munmap(data_, size_);
}

}  // namespace image_util
