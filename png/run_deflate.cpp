#include "run_deflate.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "png_kernels.hpp"

namespace image_util {

namespace {

constexpr int LITLEN_SYMBOLS = 286;  // 0-255 bytes, 256 end of block, 257-285 lengths
constexpr int END_OF_BLOCK = 256;
constexpr int MAX_CODE_BITS = 15, MAX_LENGTH_CODE_BITS = 7;
constexpr std::size_t MIN_RUN = 3, MAX_RUN = 258;
constexpr std::size_t STORED_MAX = 65535;

// Deflate's length symbols: base length and extra bits of codes 257-285.
constexpr std::array<int, 29> LENGTH_BASE = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The order in which the code length code's lengths are sent.
constexpr std::array<int, 19> LENGTH_CODE_ORDER = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// For each run length 3..258 (index length - 3): its symbol index 0..28.
struct LengthTable {
    std::array<std::uint8_t, 256> code{};
    LengthTable() {
        for (int length = 3; length <= 258; ++length) {
            int i = 28;
            while (LENGTH_BASE[static_cast<std::size_t>(i)] > length) --i;
            code[static_cast<std::size_t>(length - 3)] = static_cast<std::uint8_t>(i);
        }
    }
};
const LengthTable LENGTHS;

// Bits go out least significant first, as deflate packs them.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : out_(out) {}
    void put(std::uint64_t value, int bits) {
        buffer_ |= value << count_;
        count_ += bits;
        if (count_ >= 32) {
            const auto word = static_cast<std::uint32_t>(buffer_);
            std::memcpy(out_ + at_, &word, 4);  // little-endian: x86-64 and the other targets built
            at_ += 4;
            buffer_ >>= 32;
            count_ -= 32;
        }
    }
    // Pads with zero bits to a byte boundary and writes every whole byte.
    void align() {
        while (count_ > 0) {
            out_[at_++] = static_cast<std::uint8_t>(buffer_);
            buffer_ >>= 8;
            count_ = count_ > 8 ? count_ - 8 : 0;
        }
        buffer_ = 0;
    }
    void bytes(const std::uint8_t* data, std::size_t n) {  // only when aligned
        if (n == 0) return;  // an empty stored block may come with no data at all
        std::memcpy(out_ + at_, data, n);
        at_ += n;
    }
    std::size_t size() const { return at_; }

private:
    std::uint8_t* out_;
    std::size_t at_ = 0;
    std::uint64_t buffer_ = 0;
    int count_ = 0;
};

// Code lengths of a Huffman code for `freq` (n symbols), none longer than
// `limit` bits. Symbols of frequency 0 get length 0. When the code would be
// too deep, the frequencies are halved (keeping every used symbol at 1 or
// more) and the code is built again. Ties go by symbol number, so the
// lengths depend on the frequencies alone. At least two symbols must be
// used, which makes the code complete, as inflaters require.
void huffmanLengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* lengths) {
    std::vector<std::uint32_t> f(freq, freq + n);
    std::vector<int> symbols;
    for (int s = 0; s < n; ++s)
        if (f[static_cast<std::size_t>(s)] > 0) symbols.push_back(s);
    std::fill(lengths, lengths + n, 0);
    const int leaves = static_cast<int>(symbols.size());
    std::vector<std::uint64_t> weight(static_cast<std::size_t>(2 * leaves));
    std::vector<int> parent(static_cast<std::size_t>(2 * leaves));
    for (;;) {
        std::sort(symbols.begin(), symbols.end(), [&](int a, int b) {
            const auto fa = f[static_cast<std::size_t>(a)], fb = f[static_cast<std::size_t>(b)];
            return fa != fb ? fa < fb : a < b;
        });
        // Two queues: the sorted leaves (nodes 0 .. leaves - 1) and the
        // merged nodes in the order made, whose weights never decrease.
        for (int i = 0; i < leaves; ++i) weight[static_cast<std::size_t>(i)] = f[static_cast<std::size_t>(symbols[static_cast<std::size_t>(i)])];
        int nextLeaf = 0, nextNode = leaves, made = leaves;
        const auto smallest = [&]() {
            if (nextLeaf < leaves && (nextNode >= made || weight[static_cast<std::size_t>(nextLeaf)] <= weight[static_cast<std::size_t>(nextNode)]))
                return nextLeaf++;
            return nextNode++;
        };
        for (int k = 0; k < leaves - 1; ++k) {
            const int a = smallest(), b = smallest();
            weight[static_cast<std::size_t>(made)] = weight[static_cast<std::size_t>(a)] + weight[static_cast<std::size_t>(b)];
            parent[static_cast<std::size_t>(a)] = parent[static_cast<std::size_t>(b)] = made;
            ++made;
        }
        // Depths from the root (the last node made) down.
        std::vector<int> depth(static_cast<std::size_t>(made), 0);
        int deepest = 0;
        for (int i = made - 2; i >= 0; --i) {
            depth[static_cast<std::size_t>(i)] = depth[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])] + 1;
            if (i < leaves) deepest = std::max(deepest, depth[static_cast<std::size_t>(i)]);
        }
        if (deepest <= limit) {
            for (int i = 0; i < leaves; ++i)
                lengths[symbols[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(depth[static_cast<std::size_t>(i)]);
            return;
        }
        for (const int s : symbols) f[static_cast<std::size_t>(s)] = f[static_cast<std::size_t>(s)] / 2 + 1;
    }
}

// Canonical codes for `lengths`, bit-reversed for sending least
// significant bit first.
void canonicalCodes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
    int count[MAX_CODE_BITS + 1] = {};
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    int next[MAX_CODE_BITS + 2] = {};
    for (int bits = 1, code = 0; bits <= MAX_CODE_BITS; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int s = 0; s < n; ++s) {
        const int len = lengths[s];
        if (len == 0) continue;
        int code = next[len]++, reversed = 0;
        for (int k = 0; k < len; ++k, code >>= 1) reversed = reversed << 1 | (code & 1);
        codes[s] = static_cast<std::uint16_t>(reversed);
    }
}

// One block's runs: where each starts (from the block's start) and how
// long it is.
struct Run {
    std::uint32_t at;
    std::uint16_t length;
};

class BlockWriter {
public:
    BlockWriter(BitWriter& out) : out_(out) {}

    // Writes data[begin, end) (with `runs` inside it) as one block, dynamic
    // or stored, whichever is smaller.
    void write(const std::uint8_t* data, std::size_t begin, std::size_t end, const std::vector<Run>& runs,
               const std::array<std::uint32_t, 256>& literalCounts) {
        std::array<std::uint32_t, LITLEN_SYMBOLS> freq{};
        std::copy(literalCounts.begin(), literalCounts.end(), freq.begin());
        freq[END_OF_BLOCK] = 1;
        for (const Run& r : runs) ++freq[257 + LENGTHS.code[r.length - 3]];
        huffmanLengths(freq.data(), LITLEN_SYMBOLS, MAX_CODE_BITS, litLengths_.data());
        canonicalCodes(litLengths_.data(), LITLEN_SYMBOLS, litCodes_.data());
        int hlit = LITLEN_SYMBOLS;
        while (hlit > 257 && litLengths_[static_cast<std::size_t>(hlit - 1)] == 0) --hlit;

        // The code lengths, run-length coded: 16 repeats the last length 3-6
        // times, 17 and 18 give 3-10 and 11-138 zeros. The one distance
        // code (distance 1) has length 1.
        std::vector<std::uint8_t> sequence(litLengths_.begin(), litLengths_.begin() + hlit);
        sequence.push_back(1);
        std::vector<std::pair<std::uint8_t, std::uint8_t>> symbols;  // symbol, extra value
        for (std::size_t i = 0; i < sequence.size();) {
            const std::uint8_t v = sequence[i];
            std::size_t run = 1;
            while (i + run < sequence.size() && sequence[i + run] == v) ++run;
            i += run;
            if (v == 0) {
                while (run >= 11) {
                    const std::size_t r = std::min<std::size_t>(run, 138);
                    symbols.push_back({18, static_cast<std::uint8_t>(r - 11)});
                    run -= r;
                }
                if (run >= 3) {
                    symbols.push_back({17, static_cast<std::uint8_t>(run - 3)});
                    run = 0;
                }
            } else {
                symbols.push_back({v, 0});
                --run;
                while (run >= 3) {
                    const std::size_t r = std::min<std::size_t>(run, 6);
                    symbols.push_back({16, static_cast<std::uint8_t>(r - 3)});
                    run -= r;
                }
            }
            for (; run > 0; --run) symbols.push_back({v, 0});
        }
        std::array<std::uint32_t, 19> lengthFreq{};
        for (const auto& s : symbols) ++lengthFreq[s.first];
        int used = 0;
        for (const std::uint32_t c : lengthFreq) used += c > 0;
        if (used < 2) ++lengthFreq[lengthFreq[0] ? 1 : 0];  // a code needs two symbols to be complete
        std::array<std::uint8_t, 19> lengthLengths{};
        std::array<std::uint16_t, 19> lengthCodes{};
        huffmanLengths(lengthFreq.data(), 19, MAX_LENGTH_CODE_BITS, lengthLengths.data());
        canonicalCodes(lengthLengths.data(), 19, lengthCodes.data());
        int hclen = 19;
        while (hclen > 4 && lengthLengths[static_cast<std::size_t>(LENGTH_CODE_ORDER[static_cast<std::size_t>(hclen - 1)])] == 0) --hclen;

        // Sizes in bits: the dynamic block against stored blocks.
        std::uint64_t dynamicBits = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(hclen);
        for (const auto& s : symbols)
            dynamicBits += lengthLengths[s.first] + (s.first == 16 ? 2 : s.first == 17 ? 3 : s.first == 18 ? 7 : 0);
        for (int s = 0; s < LITLEN_SYMBOLS; ++s) {
            const std::uint64_t extra =
                s >= 257 ? static_cast<std::uint64_t>(LENGTH_EXTRA[static_cast<std::size_t>(s - 257)]) + 1 : 0;  // + the distance bit
            dynamicBits += freq[static_cast<std::size_t>(s)] * (litLengths_[static_cast<std::size_t>(s)] + extra);
        }
        const std::size_t n = end - begin;
        const std::uint64_t storedBits = 8 * (n + 5 * ((n + STORED_MAX - 1) / STORED_MAX)) + 8;
        if (storedBits < dynamicBits) {
            writeStored(data + begin, n);
            return;
        }

        out_.put(2u << 1, 3);  // not final, dynamic Huffman codes
        out_.put(static_cast<std::uint64_t>(hlit - 257), 5);
        out_.put(0, 5);  // one distance code
        out_.put(static_cast<std::uint64_t>(hclen - 4), 4);
        for (int i = 0; i < hclen; ++i)
            out_.put(lengthLengths[static_cast<std::size_t>(LENGTH_CODE_ORDER[static_cast<std::size_t>(i)])], 3);
        for (const auto& s : symbols) {
            out_.put(lengthCodes[s.first], lengthLengths[s.first]);
            if (s.first == 16) out_.put(s.second, 2);
            if (s.first == 17) out_.put(s.second, 3);
            if (s.first == 18) out_.put(s.second, 7);
        }
        // A run: its length symbol, the extra bits, and distance code 0
        // (one bit, 0), as one value.
        std::array<std::uint32_t, 256> runCode{};
        std::array<std::uint8_t, 256> runBits{};
        for (int length = 3; length <= 258; ++length) {
            const int i = LENGTHS.code[static_cast<std::size_t>(length - 3)];
            const int sym = 257 + i, len = litLengths_[static_cast<std::size_t>(sym)];
            runCode[static_cast<std::size_t>(length - 3)] =
                litCodes_[static_cast<std::size_t>(sym)] |
                static_cast<std::uint32_t>(length - LENGTH_BASE[static_cast<std::size_t>(i)]) << len;
            runBits[static_cast<std::size_t>(length - 3)] = static_cast<std::uint8_t>(len + LENGTH_EXTRA[static_cast<std::size_t>(i)] + 1);
        }
        std::size_t at = begin;
        for (const Run& r : runs) {
            literals(data, at, begin + r.at);
            out_.put(runCode[r.length - 3u], runBits[r.length - 3u]);
            at = begin + r.at + r.length;
        }
        literals(data, at, end);
        out_.put(litCodes_[END_OF_BLOCK], litLengths_[END_OF_BLOCK]);
    }

    void writeStored(const std::uint8_t* data, std::size_t n) {
        do {
            const std::size_t take = std::min(n, STORED_MAX);
            out_.put(0, 3);  // not final, stored
            out_.align();
            const std::uint8_t head[4] = {static_cast<std::uint8_t>(take), static_cast<std::uint8_t>(take >> 8),
                                          static_cast<std::uint8_t>(~take), static_cast<std::uint8_t>(~take >> 8)};
            out_.bytes(head, 4);
            out_.bytes(data, take);
            data += take;
            n -= take;
        } while (n > 0);
    }

private:
    void literals(const std::uint8_t* data, std::size_t from, std::size_t to) {
        // Two literals a step: each code is at most 15 bits.
        for (; from + 2 <= to; from += 2) {
            const std::uint8_t a = data[from], b = data[from + 1];
            out_.put(litCodes_[a] | static_cast<std::uint64_t>(litCodes_[b]) << litLengths_[a],
                     litLengths_[a] + litLengths_[b]);
        }
        if (from < to) out_.put(litCodes_[data[from]], litLengths_[data[from]]);
    }

    BitWriter& out_;
    std::array<std::uint8_t, LITLEN_SYMBOLS> litLengths_{};
    std::array<std::uint16_t, LITLEN_SYMBOLS> litCodes_{};
};

// Counts data[from, to) into four tables (so that repeated bytes do not
// wait on each other's counts).
void countLiterals(const std::uint8_t* data, std::size_t from, std::size_t to,
                   std::array<std::array<std::uint32_t, 256>, 4>& counts) {
    for (; from + 4 <= to; from += 4) {
        ++counts[0][data[from]];
        ++counts[1][data[from + 1]];
        ++counts[2][data[from + 2]];
        ++counts[3][data[from + 3]];
    }
    for (; from < to; ++from) ++counts[0][data[from]];
}

// Bytes from `at` on (before `end`, at most MAX_RUN) equal to data[at - 1].
std::size_t runLength(const std::uint8_t* data, std::size_t at, std::size_t end) {
    const std::size_t limit = std::min(end, at + MAX_RUN);
    const std::uint8_t v = data[at - 1];
    std::uint64_t pattern = 0x0101010101010101ull * v;
    std::size_t p = at;
    for (; p + 8 <= limit; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + p, 8);
        const std::uint64_t diff = word ^ pattern;
        if (diff) return p + static_cast<std::size_t>(__builtin_ctzll(diff)) / 8 - at;  // little-endian
    }
    while (p < limit && data[p] == v) ++p;
    return p - at;
}

std::size_t compress(const std::uint8_t* data, std::size_t n, bool last, std::uint8_t* out,
                     const png_kernels::Table& kernels) {
    BitWriter bits(out);
    BlockWriter block(bits);
    std::vector<Run> runs;
    std::array<std::array<std::uint32_t, 256>, 4> counts{};
    for (std::size_t begin = 0; begin < n;) {
        const std::size_t target = std::min(n, begin + RUN_BLOCK_BYTES);
        runs.clear();
        for (auto& c : counts) c.fill(0);
        std::size_t at = begin, symbols = 0;
        while (at < target && symbols < BLOCK_SYMBOLS) {
            const std::size_t room = BLOCK_SYMBOLS - symbols;
            // A run needs the byte before it, inside `data`. One starting
            // before the block's end has its three bytes before end + 2;
            // looking no further keeps incompressible rows from being
            // searched once per block.
            const std::size_t from = std::max<std::size_t>(at, 1);
            const std::size_t searchEnd = std::min({n, target + 2, at + room + 2});
            const std::size_t run = from < searchEnd ? kernels.findRun(data, from, searchEnd) : searchEnd;
            const std::size_t stop = std::min({run, target, at + room});
            countLiterals(data, at, stop, counts);
            symbols += stop - at;
            at = stop;
            if (stop != run || run >= target) break;
            const std::size_t length = runLength(data, run, n);
            runs.push_back({static_cast<std::uint32_t>(run - begin), static_cast<std::uint16_t>(length)});
            at = run + length;
            ++symbols;
        }
        std::array<std::uint32_t, 256> literalCounts{};
        for (int b = 0; b < 256; ++b)
            literalCounts[static_cast<std::size_t>(b)] = counts[0][static_cast<std::size_t>(b)] + counts[1][static_cast<std::size_t>(b)] +
                                                         counts[2][static_cast<std::size_t>(b)] + counts[3][static_cast<std::size_t>(b)];
        block.write(data, begin, at, runs, literalCounts);
        begin = at;
    }
    if (last) {
        bits.put(1 | 1u << 1, 3);  // final, fixed codes
        bits.put(0, 7);            // end of block: seven zero bits in the fixed code
        bits.align();
    } else {
        block.writeStored(nullptr, 0);  // an empty stored block: the sync point
    }
    return bits.size();
}

}  // namespace

std::size_t runDeflateBound(std::size_t n) {
    // A block holds BLOCK_SYMBOLS symbols of at least a byte each, or ends
    // at RUN_BLOCK_BYTES or at the end; each adds at most one short stored
    // block to the n / 65535 full ones.
    const std::size_t blocks = n / BLOCK_SYMBOLS + n / RUN_BLOCK_BYTES + 1;
    return n + 5 * (n / STORED_MAX + blocks + 1) + 16;
}

std::size_t runDeflate(const std::uint8_t* data, std::size_t n, bool last, std::uint8_t* out) {
    return runDeflate(data, n, last, out, chosenIsa());
}

std::size_t runDeflate(const std::uint8_t* data, std::size_t n, bool last, std::uint8_t* out, Isa isa) {
    return compress(data, n, last, out, png_kernels::tableFor(isa));
}

}  // namespace image_util
