// quorvane-render: renders a picture to a PNG file from the command line,
// with the same pixels and text chunks as the program's Save Image.
//
//   quorvane-render --seed S --size N [--window R1,C1,R2,C2] [--threshold]
//                   [--print-tree] -o OUT.png
//   quorvane-render --from SAVED.png --size N [--print-tree] [-o OUT.png]
//
// --window gives the first corner's row and column, then the second's
// (default 0,0,9,9). --from renders the seed, window and thresholding saved
// in SAVED.png at another size; without -o the result goes beside it as
// NAME-N.png. --print-tree writes the tree's text form to standard output
// (with every bit of its colours); alone, without -o, it renders nothing.
//
// The environment variable QUORVANE_ISA (baseline, avx2 or avx512) forces
// the engine's instruction set level; the pixels are the same at each. A
// level this processor lacks, or any other value, is refused (status 1).
//
// Exit status: 0 done, 1 the picture could not be made or written, 2 bad
// arguments (including a --from file that is not a saved picture).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "expr_tree.hpp"
#include "number_text.hpp"
#include "png_writer.hpp"
#include "random.hpp"
#include "render.hpp"
#include "view_texts.hpp"

using namespace image_util;

namespace {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Arguments {
    View view;
    bool printTree = false;
    std::string output;
};

Arguments parse(int argc, char** argv) {
    std::map<std::string, std::optional<std::string>> given;  // option -> value (none for flags)
    const std::map<std::string, bool> takesValue = {{"--seed", true},       {"--size", true},  {"--window", true},
                                                    {"--threshold", false}, {"--print-tree", false},
                                                    {"-o", true},           {"--from", true}};
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const auto known = takesValue.find(option);
        if (known == takesValue.end()) throw UsageError("unknown argument \"" + option + "\"");
        if (given.count(option)) throw UsageError(option + " given twice");
        if (!known->second) {
            given[option] = std::nullopt;
            continue;
        }
        if (i + 1 >= argc) throw UsageError(option + " needs a value");
        given[option] = std::string(argv[++i]);
    }
    const auto has = [&](const char* o) { return given.count(o) > 0; };
    Arguments args;
    args.printTree = has("--print-tree");
    if (!has("--size")) throw UsageError("--size is missing");
    const int size = static_cast<int>(parseInteger(*given["--size"], "--size", 1, MAX_RENDER_SIZE));
    if (has("--from")) {
        for (const char* excluded : {"--seed", "--window", "--threshold"})
            if (has(excluded)) throw UsageError(std::string("--from and ") + excluded + " exclude each other");
        const std::string from = *given["--from"];
        args.view = readView(from);  // its errors name the file
        if (has("-o")) {
            args.output = *given["-o"];
        } else {
            std::filesystem::path out(from);
            out.replace_filename(out.stem().string() + "-" + std::to_string(size) + ".png");
            args.output = out.string();
        }
    } else {
        if (!has("--seed")) throw UsageError("--seed or --from is missing");
        args.view.seed = parseFiniteDouble(*given["--seed"], "--seed");
        if (has("--window")) args.view.window = parseWindow(*given["--window"], "--window");
        args.view.thresholded = has("--threshold");
        if (has("-o")) {
            args.output = *given["-o"];
        } else if (!args.printTree) {
            throw UsageError("-o is missing");
        }
    }
    if (has("-o") && args.output.empty()) throw UsageError("-o is empty");
    args.view.size = size;
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    try {
        args = parse(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane-render: %s\n", e.what());
        return 2;
    }
    const View& v = args.view;
    Mt19937 rng;
    if (args.printTree) std::printf("%s\n", printTree(growTree(v.seed, rng), "%.17g").c_str());
    if (args.output.empty()) return std::fflush(stdout) == 0 ? 0 : 1;
    try {
        renderToPng(v.seed, args.output, v.size, v.size, v.window, rng, v.thresholded,
                    viewTexts(v.seed, v.window, v.size, v.thresholded), Progress{});
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "quorvane-render: not enough memory for a %d x %d picture\n", v.size, v.size);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane-render: %s\n", e.what());
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
