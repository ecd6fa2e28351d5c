// The fast picture engine.
//
// A grown tree is compiled once into a flat program. Every node's extents
// are known before any pixel is computed: a node varies across the columns
// when an x leaf is below it, down the rows when a y leaf is, and has three
// channels when a colour leaf is. Nodes that vary along at most one axis are
// computed once at their own small size (one value, one row of columns, or
// one column of rows). Nodes that vary along both are computed tile by tile,
// a tile being a run of pixels of one row, on every core, and the root is
// quantised to 8 bits in the same pass. Nothing full-size is ever held in
// doubles: the only full-size array is the 8-bit picture.
//
// What is computed and how are kept apart. The operators' element-wise
// definitions and the evaluation order are the reference evaluator's, so the
// doubles are the same; the `Schedule` says how: how many threads, and
// whether sine and cosine come from the C library (then every pixel equals
// the reference's) or from SLEEF's vector functions (then a channel can
// differ by one step where SLEEF's last bit differs from the C library's),
// and which instruction set level runs the kernels (isa.hpp). Neither the
// thread count nor the level changes a byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "array_trig.hpp"
#include "expr_tree.hpp"
#include "geometry.hpp"
#include "isa.hpp"
#include "picture.hpp"
#include "random.hpp"
#include "seed_view.hpp"

namespace image_util {

namespace kernels {
struct Table;
}

// Pixels per tile. A tile's values for one node are TILE_PIXELS x 3 doubles
// (12 KiB); an operation reads two such operands and writes a third, 36 KiB,
// which stays in a core's level-1 and level-2 caches, and a thread's whole
// scratch (one tile per level of the tree, at most about a dozen) stays in
// level 2. Shorter tiles spend more time per pixel on dispatch.
inline constexpr int TILE_PIXELS = 512;

struct Schedule {
    int threads = 0;          // 0: one per hardware thread
    bool vectorTrig = true;   // SLEEF's sine and cosine, else the C library's
    std::optional<Isa> isa = std::nullopt;  // unset: chosenIsa()
};

// Where an operand of an instruction lives.
enum class Extent : std::uint8_t {
    Constant = 0,  // one value per channel
    Columns = 1,   // varies across the columns only
    Rows = 2,      // varies down the rows only
    Full = 3,      // varies along both: computed per tile
};

// The extents of each node of a tree (pre-order, like the tree).
std::vector<Extent> nodeExtents(const std::vector<Node>& tree);

// A tree compiled for one sampling of one window, with its small values
// computed.
class Program {
public:
    // Throws std::invalid_argument for an empty or malformed tree or sizes
    // below 1, and std::runtime_error for an instruction set level this
    // processor lacks or a refused QUORVANE_ISA (see chosenIsa()).
    Program(const std::vector<Node>& tree, int dX, int dY, const ZoomWindow& window,
            const Schedule& schedule = {});

    // Computes pixel rows [rowBegin, rowEnd) into `rgb`, which holds those
    // rows only (width * 3 bytes each), with the schedule's threads.
    // The rows are shared out over the program's worker pool
    // (worker_pool.hpp); no thread is started.
    void render(int rowBegin, int rowEnd, std::uint8_t* rgb) const;
    // The same on the calling thread alone, with `scratch` holding
    // scratchDoubles() doubles: for callers that run their own threads and
    // stop between bands, or share out the rows themselves (the PNG
    // writer's strips). Several threads may call it at once, each with its
    // own scratch; without one (nullptr) a buffer the calling thread keeps
    // from one call to the next is used, as the pool's workers want.
    void renderOnThisThread(int rowBegin, int rowEnd, std::uint8_t* rgb, double* scratch = nullptr) const;
    std::size_t scratchDoubles() const { return static_cast<std::size_t>(std::max(slots_, 1)) * 3 * TILE_PIXELS; }

    int width() const { return dX_; }
    Isa isa() const { return isa_; }
    int height() const { return dY_; }
    // Instructions run per tile, and tile buffers a thread needs.
    std::size_t tileInstructions() const { return code_.size(); }
    int tileSlots() const { return slots_; }
    // Bytes held for the small values.
    std::size_t smallValueBytes() const;

    struct Operand {
        Extent extent;
        std::uint8_t channels;
        std::uint32_t index;  // tile slot for Full, else index into small values
    };
    struct Instruction {
        std::uint8_t code;      // operator and operand shapes
        std::uint8_t channels;  // of the result
        std::uint16_t dest;     // tile slot of the result
        Operand a, b;
    };

private:
    struct SmallValue {
        Extent extent;
        int channels;
        std::vector<double> v;  // planar: channel by channel, length 1, dX or dY each
    };
    Operand compile(const std::vector<Node>& tree, std::size_t& at, int& liveSlots);
    SmallValue evaluateSmall(const std::vector<Node>& tree, std::size_t& at);
    void renderRow(int row, std::uint8_t* out, double* scratch) const;

    int dX_, dY_;
    int threads_;
    Isa isa_;
    const kernels::Table* kernels_;
    const ArrayTrig* trig_;
    std::vector<double> xs_, ys_;
    std::vector<Extent> extents_;         // per node, during compilation
    std::vector<std::uint8_t> channels_;  // per node, during compilation
    std::vector<SmallValue> small_;
    std::vector<Instruction> code_;
    Operand root_{};
    int slots_ = 0;
};

// The picture of `seed` over `window` at dX x dY pixels, the one every
// part of the program shows and saves: grows the tree (re-seeding `rng`
// exactly as the reference does), compiles it and renders every row.
Picture engineRender(double seed, int dX, int dY, const ZoomWindow& window, Mt19937& rng,
                     const Schedule& schedule = {});
// The same for a view: its seed's tree, or its genome's when bred
// (viewTree), over its window.
Picture engineRender(const SeedView& view, int dX, int dY, Mt19937& rng, const Schedule& schedule = {});

}  // namespace image_util
