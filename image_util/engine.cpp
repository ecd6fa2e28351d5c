/*
 * Turns a pre-order tree into a flat instruction list and runs that list tile by tile to fill
 * 8-bit rows. The Program constructor does all the work that depends on the tree: it checks and
 * sizes the nodes, samples both axes, then walks the tree once more, evaluating small nodes on the
 * spot and emitting an instruction for each full one. Rendering only reads the finished Program,
 * so several workers can share one instance, each writing to its own scratch and its own rows.
 */
#include "engine.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

#include "breeding.hpp"
#include "engine_kernels.hpp"
#include "worker_pool.hpp"

namespace image_util {

namespace {

using kernels::opcode;
using kernels::Shape;

struct NodeShape {
    Extent extent;
    int channels;
};

// Fills in the shape of the node at `at` and of everything below it, and returns the index just
// past that subtree, which is where a sibling starts. For sub(x, y), stored as [sub, x, y], the
// first argument is at 1, the call on it returns 2 for the second, and the whole call returns 3.
std::size_t analyse(const std::vector<Node>& tree, std::size_t at, std::vector<NodeShape>& shapes) {
    if (at >= tree.size()) throw std::invalid_argument("tree ends inside a node");
    const Node& node = tree[at];
    // Checked before the operator is used to look up its arity.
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
            // Extent values are bits, so OR merges them: Columns (1) with Rows (2) gives Full (3),
            // and Constant (0) changes nothing. A one-channel argument is spread over the other's
            // three channels, hence the maximum.
            shapes[self] = {static_cast<Extent>(static_cast<int>(a.extent) | static_cast<int>(b.extent)),
                            std::max(a.channels, b.channels)};
            return at;
        }
    }
}

std::vector<NodeShape> analyseTree(const std::vector<Node>& tree) {
    if (tree.empty()) throw std::invalid_argument("empty tree");
    std::vector<NodeShape> shapes(tree.size());
    // The root's subtree must use up the whole vector; otherwise the extra nodes would be silently
    // ignored.
    if (analyse(tree, 0, shapes) != tree.size())
        throw std::invalid_argument("tree has nodes after its root's last argument");
    return shapes;
}

int threadCount(int requested) {
    if (requested > 0) return requested;
    return workerThreads();
}

}  // namespace

namespace kernels {

const Table& tableFor(Isa isa) {
    requireIsa(isa);
#if defined(QUORVANE_X86_LEVELS)
    if (isa == Isa::Avx512) return avx512Table();
    if (isa == Isa::Avx2) return avx2Table();
#endif
    return baselineTable();
}

}  // namespace kernels

std::vector<Extent> nodeExtents(const std::vector<Node>& tree) {
    std::vector<Extent> out;
    for (const NodeShape& s : analyseTree(tree)) out.push_back(s.extent);
    return out;
}

// The initialisers run in the members' declaration order, and kernels_ and trig_ both read isa_,
// so isa_ must stay declared before them.
Program::Program(const std::vector<Node>& tree, int dX, int dY, const ZoomWindow& window, const Schedule& schedule)
    : dX_(dX), dY_(dY), threads_(threadCount(schedule.threads)),
      isa_(schedule.isa ? *schedule.isa : chosenIsa()), kernels_(&kernels::tableFor(isa_)),
      trig_(schedule.vectorTrig ? &vectorTrig(isa_) : &scalarTrig()) {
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
    // Needs extents_, channels_ and both sample arrays filled in first, as it reads them by node
    // index and by axis.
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

// Evaluates a whole subtree that is not Full and moves `at` past it. Extents merge upwards by OR,
// so no node below can be Full either.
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
    // A unary operator gets a dummy second operand with the result's extent, which makes the shape
    // VV, the one shape sin and cos have kernels for. Its single 0.0 is there for *pb below.
    const SmallValue b = info(node.op).arity == 2 ? evaluateSmall(tree, at) : SmallValue{out.extent, 1, {0.0}};
    // At least one argument has the result's extent, and two constants count as vectors of length
    // 1, so no scalar-scalar shape is needed.
    const bool aVector = a.extent == out.extent, bVector = b.extent == out.extent;
    const Shape shape = aVector && bVector ? Shape::VV : aVector ? Shape::VS : Shape::SV;
    for (int ch = 0; ch < out.channels; ++ch) {
        // Planes lie one after another: with dX = 800, channel 2 of a three-channel Columns
        // operand starts at 1600, that of a Constant at 2. A one-channel operand is read from 0
        // for every channel.
        const double* pa = a.v.data() + (a.channels == 1 ? 0 : ch) * (aVector ? length : 1);
        const double* pb = b.v.data() + (b.channels == 1 ? 0 : ch) * (bVector ? length : 1);
        kernels_->run(opcode(node.op, shape), length, out.v.data() + ch * length, pa, pb, *pa, *pb, *trig_);
    }
    return out;
}

// Emits arguments before their parent, so running code_ in order finds each operand ready. For
// mul(add(x, y), sub(x, y)), add takes slot 0 and sub slot 1, since add's result is still live;
// mul then drops back to slot 0, and slots_ ends at 2.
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
    // Within one row a Rows operand is a single value, so it counts as a scalar. A full node has
    // at least one vector operand, so SV is the only case left.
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
        // Each slot has three planes whatever its channel count: slot 2, channel 1 starts at plane
        // 7, double 3584.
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
        // The last tile may be short: a width of 1200 gives 512, 512 and 176.
        const std::size_t n = static_cast<std::size_t>(std::min(TILE_PIXELS, dX_ - c0));
        // Channels last to first: a one-channel argument in the result's
        // own slot is channel 0's plane, read by every channel, so it is
        // overwritten last.
        for (const Instruction& ins : code_)
            for (int ch = ins.channels - 1; ch >= 0; --ch)
                kernels_->run(ins.code, n, scratch + (ins.dest * 3u + ch) * PLANE, vector(ins.a, ch, c0),
                          vector(ins.b, ch, c0), scalar(ins.a, ch), scalar(ins.b, ch), *trig_);
        std::uint8_t* px = out + static_cast<std::size_t>(c0) * 3;
        // The root need not be full: with no instructions, its small value is read directly. A
        // null pointer makes quantise use the value instead, and a one-channel root gives three
        // equal channels, a grey.
        const double* const channels[3] = {vector(root_, 0, c0), vector(root_, 1, c0), vector(root_, 2, c0)};
        const double values[3] = {scalar(root_, 0), scalar(root_, 1), scalar(root_, 2)};
        kernels_->quantise(channels, values, n, px);
    }
}

namespace {

// A thread's tile buffers, kept from one call to the next: a worker of the
// pool computes rows of many pictures, and fresh memory costs page faults.
double* threadScratch(std::size_t size) {
    // The buffer only grows, and growing can move it, so a pointer from an earlier call on the
    // same thread may then be stale.
    thread_local std::vector<double> scratch;
    if (scratch.size() < size) scratch.resize(size);
    return scratch.data();
}

}  // namespace

void Program::renderOnThisThread(int rowBegin, int rowEnd, std::uint8_t* rgb, double* scratch) const {
    const std::size_t stride = static_cast<std::size_t>(dX_) * 3;
    if (!scratch) scratch = threadScratch(scratchDoubles());
    for (int r = rowBegin; r < rowEnd; ++r) renderRow(r, rgb + static_cast<std::size_t>(r - rowBegin) * stride, scratch);
}

void Program::render(int rowBegin, int rowEnd, std::uint8_t* rgb) const {
    const std::size_t stride = static_cast<std::size_t>(dX_) * 3;
    // The lower bound of 1 sends an empty range to the single-thread path, whose loop does
    // nothing.
    const int workers = std::max(1, std::min(threads_, rowEnd - rowBegin));
    if (workers == 1) {
        renderOnThisThread(rowBegin, rowEnd, rgb);
        return;
    }
    // Each increment hands one row to exactly one worker, so no two write the same bytes. The
    // lambda refers to these locals, so run must not return before its workers finish.
    std::atomic<int> nextRow{rowBegin};
    const std::size_t scratchSize = scratchDoubles();
    WorkerPool::shared().run(workers, [&](int) {
        // Fetched inside the lambda so that each worker gets its own thread's buffer; fetched
        // outside, all would share the caller's.
        double* scratch = threadScratch(scratchSize);
        for (int r = nextRow++; r < rowEnd; r = nextRow++)
            renderRow(r, rgb + static_cast<std::size_t>(r - rowBegin) * stride, scratch);
    });
}

namespace {

Picture renderTree(const std::vector<Node>& tree, int dX, int dY, const ZoomWindow& window, const Schedule& schedule) {
    // Built before the picture is allocated, so sizes below 1 throw here and never reach the size
    // product.
    const Program program(tree, dX, dY, window, schedule);
    Picture picture{dX, dY, std::vector<std::uint8_t>(static_cast<std::size_t>(dX) * dY * 3)};
    program.render(0, dY, picture.rgb.data());
    return picture;
}

}  // namespace

Picture engineRender(double seed, int dX, int dY, const ZoomWindow& window, Mt19937& rng, const Schedule& schedule) {
    return renderTree(growTree(seed, rng), dX, dY, window, schedule);
}

Picture engineRender(const SeedView& view, int dX, int dY, Mt19937& rng, const Schedule& schedule) {
    return renderTree(viewTree(view, rng), dX, dY, view.window, schedule);
}

}  // namespace image_util
