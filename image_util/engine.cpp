#include "engine.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace image_util {

namespace {

#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define QUORVANE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUORVANE_VECTOR_CLONES
#endif

// How an instruction's operands are laid out over the elements it computes:
// both vectors (also every unary operator), vector and scalar, scalar and
// vector. A row-only value is one scalar along a tile; a constant is one
// scalar everywhere.
enum class Shape : std::uint8_t { VV, VS, SV };

constexpr std::uint8_t opcode(Op op, Shape shape) {
    return static_cast<std::uint8_t>(static_cast<int>(op) * 3 + static_cast<int>(shape));
}

// The one dispatch: d[i] = op(a[i] or sa, b[i] or sb) for i < n. Every case
// is a single loop over plain arrays, which the compiler vectorises; the
// arithmetic is the reference's, one operation per element in the same
// order. `d` may be `a` or `b`.
//
// Built twice, for AVX2 and for the baseline processor, and chosen when the
// program loads: four doubles per instruction instead of two.
QUORVANE_VECTOR_CLONES
void runKernel(std::uint8_t code, std::size_t n, double* d, const double* a, const double* b, double sa, double sb,
               const ArrayTrig& trig) {
    switch (code) {
        case opcode(Op::Sin, Shape::VV): trig.sin(a, d, n); break;
        case opcode(Op::Cos, Shape::VV): trig.cos(a, d, n); break;
        case opcode(Op::Add, Shape::VV): for (std::size_t i = 0; i < n; ++i) d[i] = a[i] + b[i]; break;
        case opcode(Op::Add, Shape::VS): for (std::size_t i = 0; i < n; ++i) d[i] = a[i] + sb; break;
        case opcode(Op::Add, Shape::SV): for (std::size_t i = 0; i < n; ++i) d[i] = sa + b[i]; break;
        case opcode(Op::Sub, Shape::VV): for (std::size_t i = 0; i < n; ++i) d[i] = a[i] - b[i]; break;
        case opcode(Op::Sub, Shape::VS): for (std::size_t i = 0; i < n; ++i) d[i] = a[i] - sb; break;
        case opcode(Op::Sub, Shape::SV): for (std::size_t i = 0; i < n; ++i) d[i] = sa - b[i]; break;
        case opcode(Op::Mul, Shape::VV): for (std::size_t i = 0; i < n; ++i) d[i] = a[i] * b[i]; break;
        case opcode(Op::Mul, Shape::VS): for (std::size_t i = 0; i < n; ++i) d[i] = a[i] * sb; break;
        case opcode(Op::Mul, Shape::SV): for (std::size_t i = 0; i < n; ++i) d[i] = sa * b[i]; break;
        case opcode(Op::SafeDivide, Shape::VV): for (std::size_t i = 0; i < n; ++i) d[i] = safeDivide(a[i], b[i]); break;
        case opcode(Op::SafeDivide, Shape::VS): for (std::size_t i = 0; i < n; ++i) d[i] = safeDivide(a[i], sb); break;
        case opcode(Op::SafeDivide, Shape::SV): for (std::size_t i = 0; i < n; ++i) d[i] = safeDivide(sa, b[i]); break;
        default: break;  // never compiled: see Program::compile
    }
}

// quantise() without a library call: the same clamp, and round half to
// even by adding and removing 2^52 (exact in the default rounding mode for
// values in [0, 255]). Not-a-number fails `v > 0` and becomes 0.
inline std::uint8_t quantiseFast(double v) {
    double clamped = v > 0 ? v : 0.0;  // two selects, which vectorise
    clamped = clamped < 1 ? clamped : 1.0;
    constexpr double ROUNDER = 4503599627370496.0;  // 2^52
    return static_cast<std::uint8_t>(static_cast<int>((clamped * 255.0 + ROUNDER) - ROUNDER));
}

// One channel of a tile to 8 bits: out[i * 3] for i < n, from p[i], or
// from `value` everywhere when p is null.
QUORVANE_VECTOR_CLONES
void quantiseChannel(const double* p, double value, std::size_t n, std::uint8_t* out) {
    if (p) {
        std::size_t i = 0;
#if defined(__SSE2__)
        // Two at a time; max(v, 0) gives its second operand, 0, for NaN.
        const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), scale = _mm_set1_pd(255.0);
        const __m128d rounder = _mm_set1_pd(4503599627370496.0);
        for (; i + 2 <= n; i += 2) {
            const __m128d clamped = _mm_min_pd(_mm_max_pd(_mm_loadu_pd(p + i), zero), one);
            const __m128i k =
                _mm_cvttpd_epi32(_mm_sub_pd(_mm_add_pd(_mm_mul_pd(clamped, scale), rounder), rounder));
            out[i * 3] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(k));
            out[i * 3 + 3] = static_cast<std::uint8_t>(_mm_extract_epi16(k, 2));
        }
#endif
        for (; i < n; ++i) out[i * 3] = quantiseFast(p[i]);
    } else {
        const std::uint8_t q = quantiseFast(value);
        for (std::size_t i = 0; i < n; ++i) out[i * 3] = q;
    }
}

struct NodeShape {
    Extent extent;
    int channels;
};

std::size_t analyse(const std::vector<Node>& tree, std::size_t at, std::vector<NodeShape>& shapes) {
    if (at >= tree.size()) throw std::invalid_argument("tree ends inside a node");
    const Node& node = tree[at];
    if (static_cast<std::size_t>(node.op) >= functions.size())
        throw std::invalid_argument("tree node " + std::to_string(at) + " has no operator");
    const std::size_t self = at++;
    switch (info(node.op).arity) {
        case 0:
            shapes[self] = node.op == Op::RandColor ? NodeShape{Extent::Constant, 3}
                           : node.op == Op::XVar    ? NodeShape{Extent::Columns, 1}
                                                    : NodeShape{Extent::Rows, 1};
            return at;
        case 1:
            at = analyse(tree, at, shapes);
            shapes[self] = shapes[self + 1];
            return at;
        default: {
            const std::size_t second = analyse(tree, at, shapes);
            const NodeShape a = shapes[at];
            at = analyse(tree, second, shapes);
            const NodeShape b = shapes[second];
            shapes[self] = {static_cast<Extent>(static_cast<int>(a.extent) | static_cast<int>(b.extent)),
                            std::max(a.channels, b.channels)};
            return at;
        }
    }
}

std::vector<NodeShape> analyseTree(const std::vector<Node>& tree) {
    if (tree.empty()) throw std::invalid_argument("empty tree");
    std::vector<NodeShape> shapes(tree.size());
    if (analyse(tree, 0, shapes) != tree.size())
        throw std::invalid_argument("tree has nodes after its root's last argument");
    return shapes;
}

int threadCount(int requested) {
    if (requested > 0) return requested;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace

std::vector<Extent> nodeExtents(const std::vector<Node>& tree) {
    std::vector<Extent> out;
    for (const NodeShape& s : analyseTree(tree)) out.push_back(s.extent);
    return out;
}

Program::Program(const std::vector<Node>& tree, int dX, int dY, const ZoomWindow& window, const Schedule& schedule)
    : dX_(dX), dY_(dY), threads_(threadCount(schedule.threads)),
      trig_(schedule.vectorTrig ? &vectorTrig() : &scalarTrig()) {
    if (dX < 1 || dY < 1)
        throw std::invalid_argument("picture size " + std::to_string(dX) + "x" + std::to_string(dY) + " below 1");
    const std::vector<NodeShape> shapes = analyseTree(tree);
    for (const NodeShape& s : shapes) extents_.push_back(s.extent);
    channels_.reserve(shapes.size());
    for (const NodeShape& s : shapes) channels_.push_back(static_cast<std::uint8_t>(s.channels));
    xs_ = samples(window.first.col, window.second.col, dX);
    ys_ = samples(window.first.row, window.second.row, dY);
    std::size_t at = 0;
    int live = 0;
    root_ = compile(tree, at, live);
    // The samples are only needed while the small values are computed.
    xs_ = {};
    ys_ = {};
}

std::size_t Program::smallValueBytes() const {
    std::size_t bytes = 0;
    for (const SmallValue& s : small_) bytes += s.v.size() * sizeof(double);
    return bytes;
}

Program::SmallValue Program::evaluateSmall(const std::vector<Node>& tree, std::size_t& at) {
    const std::size_t self = at++;
    const Node& node = tree[self];
    SmallValue out{extents_[self], channels_[self], {}};
    const std::size_t length =
        out.extent == Extent::Columns ? xs_.size() : out.extent == Extent::Rows ? ys_.size() : 1;
    switch (node.op) {
        case Op::RandColor: out.v.assign(node.color.begin(), node.color.end()); return out;
        case Op::XVar: out.v = xs_; return out;
        case Op::YVar: out.v = ys_; return out;
        default: break;
    }
    out.v.resize(length * static_cast<std::size_t>(out.channels));
    const SmallValue a = evaluateSmall(tree, at);
    const SmallValue b = info(node.op).arity == 2 ? evaluateSmall(tree, at) : SmallValue{out.extent, 1, {0.0}};
    const bool aVector = a.extent == out.extent, bVector = b.extent == out.extent;
    const Shape shape = aVector && bVector ? Shape::VV : aVector ? Shape::VS : Shape::SV;
    for (int ch = 0; ch < out.channels; ++ch) {
        const double* pa = a.v.data() + (a.channels == 1 ? 0 : ch) * (aVector ? length : 1);
        const double* pb = b.v.data() + (b.channels == 1 ? 0 : ch) * (bVector ? length : 1);
        runKernel(opcode(node.op, shape), length, out.v.data() + ch * length, pa, pb, *pa, *pb, *trig_);
    }
    return out;
}

Program::Operand Program::compile(const std::vector<Node>& tree, std::size_t& at, int& liveSlots) {
    const std::size_t self = at;
    if (extents_[self] != Extent::Full) {
        small_.push_back(evaluateSmall(tree, at));
        return {extents_[self], channels_[self], static_cast<std::uint32_t>(small_.size() - 1)};
    }
    // A full node has an argument that is full, or one across the columns
    // and one down the rows; its arguments' slots are free once it is
    // computed, so it takes the lowest of them (slots form a stack).
    const Op op = tree[at++].op;
    const int base = liveSlots;
    const Operand a = compile(tree, at, liveSlots);
    const Operand b = info(op).arity == 2 ? compile(tree, at, liveSlots) : a;
    liveSlots = base;
    const auto dest = static_cast<std::uint16_t>(liveSlots++);
    slots_ = std::max(slots_, liveSlots);
    const auto isVector = [](const Operand& o) { return o.extent == Extent::Full || o.extent == Extent::Columns; };
    const Shape shape = isVector(a) && isVector(b) ? Shape::VV : isVector(a) ? Shape::VS : Shape::SV;
    code_.push_back({opcode(op, shape), channels_[self], dest, a, b});
    return {Extent::Full, channels_[self], dest};
}

void Program::renderRow(int row, std::uint8_t* out, double* scratch) const {
    constexpr std::size_t PLANE = TILE_PIXELS;
    // An operand's channel `ch` along the tile starting at column c0: a
    // pointer for vectors, a value for scalars.
    const auto vector = [&](const Operand& o, int ch, int c0) -> const double* {
        const int c = o.channels == 1 ? 0 : ch;
        if (o.extent == Extent::Full) return scratch + (o.index * 3u + c) * PLANE;
        if (o.extent == Extent::Columns) return small_[o.index].v.data() + static_cast<std::size_t>(c) * dX_ + c0;
        return nullptr;
    };
    const auto scalar = [&](const Operand& o, int ch) -> double {
        const int c = o.channels == 1 ? 0 : ch;
        if (o.extent == Extent::Rows) return small_[o.index].v[static_cast<std::size_t>(c) * dY_ + row];
        if (o.extent == Extent::Constant) return small_[o.index].v[c];
        return 0.0;
    };
    for (int c0 = 0; c0 < dX_; c0 += TILE_PIXELS) {
        const std::size_t n = static_cast<std::size_t>(std::min(TILE_PIXELS, dX_ - c0));
        // Channels last to first: a one-channel argument in the result's
        // own slot is channel 0's plane, read by every channel, so it is
        // overwritten last.
        for (const Instruction& ins : code_)
            for (int ch = ins.channels - 1; ch >= 0; --ch)
                runKernel(ins.code, n, scratch + (ins.dest * 3u + ch) * PLANE, vector(ins.a, ch, c0),
                          vector(ins.b, ch, c0), scalar(ins.a, ch), scalar(ins.b, ch), *trig_);
        std::uint8_t* px = out + static_cast<std::size_t>(c0) * 3;
        for (int ch = 0; ch < 3; ++ch) quantiseChannel(vector(root_, ch, c0), scalar(root_, ch), n, px + ch);
    }
}

void Program::render(int rowBegin, int rowEnd, std::uint8_t* rgb) const {
    const std::size_t stride = static_cast<std::size_t>(dX_) * 3;
    const std::size_t scratchSize = static_cast<std::size_t>(std::max(slots_, 1)) * 3 * TILE_PIXELS;
    const int workers = std::max(1, std::min(threads_, rowEnd - rowBegin));
    std::vector<std::vector<double>> scratch(static_cast<std::size_t>(workers), std::vector<double>(scratchSize));
    std::atomic<int> nextRow{rowBegin};
    const auto work = [&](double* buffer) {
        for (int r = nextRow++; r < rowEnd; r = nextRow++)
            renderRow(r, rgb + static_cast<std::size_t>(r - rowBegin) * stride, buffer);
    };
    if (workers == 1) {
        work(scratch[0].data());
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(workers - 1));
    for (int t = 1; t < workers; ++t) pool.emplace_back(work, scratch[static_cast<std::size_t>(t)].data());
    work(scratch[0].data());
    for (std::thread& t : pool) t.join();
}

Picture engineRender(double seed, int dX, int dY, const ZoomWindow& window, Mt19937& rng, const Schedule& schedule) {
    const std::vector<Node> tree = growTree(seed, rng);
    const Program program(tree, dX, dY, window, schedule);
    Picture picture{dX, dY, std::vector<std::uint8_t>(static_cast<std::size_t>(dX) * dY * 3)};
    program.render(0, dY, picture.rgb.data());
    return picture;
}

}  // namespace image_util
