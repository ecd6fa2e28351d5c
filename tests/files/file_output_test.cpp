// Files as byte outputs (file_output.hpp): what a failure leaves at the
// name, what its message says, and the rewrite in place that part files
// use for their header.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "file_output.hpp"
#include "hang_guard.hpp"
#include "test_support.hpp"

using image_util::FileOutput;
using image_util::writeFile;
namespace fs = std::filesystem;

namespace {

void put(FileOutput& out, const std::string& text) {
    out.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Whatever ends a write (the system refusing, or the writer's own
// exception, passed on unchanged) leaves no regular file at the name, not
// even the one that was there before; a device stays where it is.
TEST(FileOutput, AFailureLeavesNoFileAndNamesTheReason) {
    test_support::TempDir dir;
    struct WriterFault : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    const struct Case {
        std::string name;
        std::string path;
        bool earlierFile;
        bool throwsItself;  // the writer throws after some bytes
        std::string message;
    } cases[] = {
        {"missing folder", dir / "missing/out.bin", false, false,
         dir / "missing/out.bin" + ": cannot write the test (No such file or directory)"},
        {"writer's own fault over an earlier file", dir / "out.bin", true, true, "half written"},
        {"full device", "/dev/full", false, false, "/dev/full: cannot write the test (No space left on device)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.earlierFile) std::ofstream(c.path) << "earlier";
        std::string message;
        bool ownFault = false;
        try {
            writeFile(
                c.path,
                [&](FileOutput& out) {
                    put(out, std::string(1 << 16, 'x'));
                    if (c.throwsItself) throw WriterFault("half written");
                },
                "cannot write the test");
        } catch (const WriterFault& e) {
            ownFault = true;
            message = e.what();
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(ownFault, c.throwsItself);
        if (c.path == "/dev/full")
            EXPECT_TRUE(fs::exists(c.path)) << "a device was removed";
        else
            EXPECT_FALSE(fs::exists(c.path));
    }
}

// writeAt writes over bytes already written and leaves write() going on
// where it was.
const std::uint8_t* bytes(const char* text) { return reinterpret_cast<const std::uint8_t*>(text); }

// A named pipe that nothing reads is refused at once, not waited on; one
// with a reader is written.
TEST(FileOutput, ANamedPipeWithoutAReaderIsRefusedAtOnce) {
    test_support::TempDir dir;
    const std::string pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    test_support::HangGuard guard(pipe, 20);
    try {
        image_util::writeFile(pipe, [](image_util::FileOutput& out) { out.write(bytes("x"), 1); }, "cannot write");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), pipe + ": cannot write (a named pipe that nothing reads)");
    }
    EXPECT_FALSE(guard.stop()) << "the write waited for a reader";
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    image_util::writeFile(pipe, [](image_util::FileOutput& out) { out.write(bytes("xyz"), 3); }, "cannot write");
    char got[8] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 3);
    EXPECT_EQ(std::string(got), "xyz");
    ::close(reader);
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

TEST(FileOutput, WriteAtRewritesInPlace) {
    test_support::TempDir dir;
    const std::string path = dir / "part";
    writeFile(
        path,
        [&](FileOutput& out) {
            put(out, "header:0000\n");
            put(out, "data");
            const std::string numbers = "1234";
            out.writeAt(7, reinterpret_cast<const std::uint8_t*>(numbers.data()), numbers.size());
            put(out, "+more");
        },
        "cannot write the test");
    EXPECT_EQ(contentOf(path), "header:1234\ndata+more");
}
