// The largest atlas thumbnails and contact sheets are written a band of
// rows at a time: the built quorvane-render stays under the bound each
// states, measured as the peak resident memory of its process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "atlas.hpp"
#include "contact_sheet.hpp"
#include "png_reader.hpp"
#include "test_support.hpp"

using namespace image_util;
using test_support::TempDir;

namespace {

struct Peak {
    int status = -1;
    long long bytes = 0;
};

// Runs quorvane-render with `args` in `dir`, its output and messages
// dropped; its exit status and peak resident memory.
Peak runMeasured(const std::vector<std::string>& args, const TempDir& dir) {
    std::vector<char*> argv;
    std::string program = QUORVANE_RENDER_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Peak peak;
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return peak;
    peak.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    peak.bytes = static_cast<long long>(usage.ru_maxrss) * 1024;
    return peak;
}

}  // namespace

// Thumbnails at the largest size, two seeds, one on each core: a whole
// picture is 805 MB, a core's share of the run stays a few tens of MB.
TEST(OutputMemory, AtlasOfTheLargestThumbnails) {
    if (test_support::ADDRESS_SANITIZER) GTEST_SKIP() << "memory means nothing under AddressSanitizer";
    TempDir dir;
    const Peak peak = runMeasured({"--seeds", "10000:10002", "--thumbs", std::to_string(MAX_PICTURE_SIZE), "-o", "atlas/"}, dir);
    ASSERT_EQ(peak.status, 0);
    for (const char* name : {"atlas/thumbs/1.0.png", "atlas/thumbs/1.0001.png"}) {
        const PngHeader header = readPngHeader(dir / name);
        EXPECT_EQ(header.width, MAX_PICTURE_SIZE) << name;
        EXPECT_EQ(header.height, MAX_PICTURE_SIZE) << name;
    }
    EXPECT_LT(peak.bytes, static_cast<long long>(ATLAS_MEMORY_BYTES)) << "peak " << (peak.bytes >> 20) << " MB";
}

// A sheet of 15 columns of the largest cells: one row of cells is 780 MB,
// the whole run stays a few tens of MB.
TEST(OutputMemory, ContactSheetOfTheLargestCells) {
    if (test_support::ADDRESS_SANITIZER) GTEST_SKIP() << "memory means nothing under AddressSanitizer";
    TempDir dir;
    std::string list;
    for (int k = 10000; k < 10015; ++k) list += std::to_string(k / 10000) + "." + std::to_string(k % 10000 + 10000).substr(1) + "\n";
    test_support::writeFile(dir / "list.txt", list);
    const Peak peak = runMeasured({"--contact-sheet", "list.txt", "--size", std::to_string(CONTACT_MAX_CELL), "--columns",
                                   "15", "-o", "sheet.png"},
                                  dir);
    ASSERT_EQ(peak.status, 0);
    const PngHeader header = readPngHeader(dir / "sheet.png");
    EXPECT_EQ(header.width, CONTACT_MARGIN + 15 * (CONTACT_MAX_CELL + CONTACT_MARGIN));
    EXPECT_LT(peak.bytes, static_cast<long long>(CONTACT_SHEET_MEMORY_BYTES)) << "peak " << (peak.bytes >> 20) << " MB";
}
