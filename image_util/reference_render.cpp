// The straightforward evaluator: one recursive pass that grows the tree and
// evaluates each node as a whole array of doubles.
#include <cmath>
#include <stdexcept>

#include "expr_tree.hpp"
#include "render.hpp"

namespace image_util {

namespace {

// A node's value: rows x cols x channels doubles, each extent 1 or full.
struct ValueArray {
    int rows = 1, cols = 1, channels = 1;
    std::vector<double> v;

    ValueArray(int r, int c, int ch)
        : rows(r), cols(c), channels(ch), v(static_cast<std::size_t>(r) * c * ch) {}
    // Element (r, c, ch), repeated along every axis of extent 1.
    double at(int r, int c, int ch) const {
        // Row-major with the channels innermost; an extent of 1 pins its index to 0. In a 1 x 5 x
        // 1 array, at(7, 3, 2) reads element 3.
        return v[(static_cast<std::size_t>(rows == 1 ? 0 : r) * cols + (cols == 1 ? 0 : c)) * channels +
                 (channels == 1 ? 0 : ch)];
    }
};

struct Context {
    Mt19937& rng;
    const std::vector<double>& xs;  // column samples
    const std::vector<double>& ys;  // row samples
};

// Draws the node's operator first and then builds its operands from the same generator, so random
// numbers are used in pre-order and the tree exists only as the chain of calls. Each level passes
// its own depth to drawOp.
ValueArray buildImg(Context& ctx, int depth) {
    const Op op = drawOp(ctx.rng, depth);
    switch (op) {
        case Op::RandColor: {
            ValueArray a(1, 1, 3);
            const auto color = drawColor(ctx.rng);
            a.v.assign(color.begin(), color.end());
            return a;
        }
        case Op::XVar: {
            ValueArray a(1, static_cast<int>(ctx.xs.size()), 1);
            // The length must stay equal to the extents given to the constructor, since at()
            // computes its offsets from them.
            a.v = ctx.xs;
            return a;
        }
        case Op::YVar: {
            ValueArray a(static_cast<int>(ctx.ys.size()), 1, 1);
            a.v = ctx.ys;
            return a;
        }
        case Op::Sin:
        case Op::Cos: {
            ValueArray a = buildImg(ctx, depth + 1);
            for (double& e : a.v) e = op == Op::Sin ? std::sin(e) : std::cos(e);
            return a;
        }
        case Op::Add:
        case Op::Sub:
        case Op::Mul:
        case Op::SafeDivide: {
            // Two separate statements fix the draw order: the left operand takes its random
            // numbers before the right one. As arguments of a single call their order would be
            // unspecified, and one seed could give different trees.
            const ValueArray a = buildImg(ctx, depth + 1);
            const ValueArray b = buildImg(ctx, depth + 1);
            // Each extent is the larger of the two, so a 1 x W x 1 and an H x 1 x 1 operand
            // combine to H x W x 1, and a colour operand raises the channels to 3.
            ValueArray out(std::max(a.rows, b.rows), std::max(a.cols, b.cols), std::max(a.channels, b.channels));
            std::size_t i = 0;
            for (int r = 0; r < out.rows; ++r)
                for (int c = 0; c < out.cols; ++c)
                    for (int ch = 0; ch < out.channels; ++ch, ++i) {
                        const double x = a.at(r, c, ch), y = b.at(r, c, ch);
                        switch (op) {
                            case Op::Add: out.v[i] = x + y; break;
                            case Op::Sub: out.v[i] = x - y; break;
                            case Op::Mul: out.v[i] = x * y; break;
                            default: out.v[i] = safeDivide(x, y); break;
                        }
                    }
            return out;
        }
    }
    throw std::logic_error("unknown operator");
}

}  // namespace

Picture referenceRender(double seed, int dX, int dY, const ZoomWindow& window, Mt19937& rng) {
    // Seeding precedes the first draw, so earlier use of `rng` does not affect the picture; on
    // return `rng` stands just after the tree's last draw.
    rng.seedFromDouble(seed);
    const std::vector<double> xs = samples(window.first.col, window.second.col, dX);
    const std::vector<double> ys = samples(window.first.row, window.second.row, dY);
    Context ctx{rng, xs, ys};
    const ValueArray root = buildImg(ctx, 0);

    Picture picture{dX, dY, std::vector<std::uint8_t>(static_cast<std::size_t>(dX) * dY * 3)};
    // The root may still have extents of 1: at() then repeats a lone colour over the whole
    // picture, or one channel into all three as a grey.
    std::size_t i = 0;
    for (int r = 0; r < dY; ++r)
        for (int c = 0; c < dX; ++c)
            for (int ch = 0; ch < 3; ++ch) picture.rgb[i++] = quantise(root.at(r, c, ch));
    return picture;
}

}  // namespace image_util
