// Running the built quorvane-render (or another program) from a test, as a
// user would, and reading back what it wrote.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "isa.hpp"
#include "render.hpp"
#include "test_support.hpp"

namespace test_support {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs `program` with `args` (already quoted for the shell) through the
// shell; `before` is put before the command: environment variables
// ("NAME=value ...", quoted likewise) or shell commands ending in ";".
// Standard error goes to stderr.txt in `dir`.
inline ToolRun runProgram(const std::string& program, const std::string& args, const TempDir& dir,
                          const std::string& before = "") {
    const std::string errPath = dir / "stderr.txt";
    const std::string command = before + " exec '" + program + "' " + args + " 2>'" + errPath + "'";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = readFile(errPath);
    return run;
}

#ifdef QUORVANE_RENDER_PATH
// The same for the built quorvane-render.
inline ToolRun runTool(const std::string& args, const TempDir& dir, const std::string& before = "") {
    return runProgram(QUORVANE_RENDER_PATH, args, dir, before);
}

// quorvane-render with `args` (all but -o) writes the same file at every
// instruction-set level this processor has (QUORVANE_ISA) as at its widest.
inline void expectSameFileAtEveryIsa(const std::string& args, const TempDir& dir) {
    const ToolRun widest = runTool(args + " -o '" + (dir / "widest.png") + "'", dir);
    ASSERT_EQ(widest.status, 0) << widest.err;
    const std::string expected = readFile(dir / "widest.png");
    for (image_util::Isa isa : image_util::ALL_ISAS) {
        if (isa > image_util::widestIsa()) continue;
        const std::string out = dir / (std::string(image_util::isaName(isa)) + ".png");
        const ToolRun run =
            runTool(args + " -o '" + out + "'", dir, std::string("QUORVANE_ISA=") + image_util::isaName(isa));
        ASSERT_EQ(run.status, 0) << image_util::isaName(isa) << ": " << run.err;
        EXPECT_TRUE(readFile(out) == expected) << image_util::isaName(isa);
    }
}
#endif

inline image_util::Picture readPixels(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error("cannot read " + path);
    image.format = PNG_FORMAT_RGB;
    image_util::Picture p{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr))
        throw std::runtime_error("cannot decode " + path);
    return p;
}

}  // namespace test_support
