// The bounded line reader (line_reader.hpp): line ends, blank lines, and
// each of its limits, just inside and just beyond, by the kind of error a
// caller acts on.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "line_reader.hpp"
#include "test_support.hpp"

using namespace image_util;
namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::writeFile;

namespace {

// Small limits, so that each is met by a few bytes: 40 bytes, one header
// line and then 3 items, lines of 8 bytes.
const LineFormat SMALL{"a small list", "items", 40, 3, 1, 8};

using Lines = std::vector<std::pair<std::size_t, std::string>>;

Lines linesOf(const std::vector<TextLine>& lines) {
    Lines out;
    for (const TextLine& line : lines) out.emplace_back(line.number, line.text);
    return out;
}

}  // namespace

// Line ends and blank lines: every line's LF and a CR before it are taken
// off, the last line needs no LF, blank lines are passed over but counted.
TEST(LineReader, TakesOffLineEndsAndPassesOverBlankLines) {
    struct Case {
        const char* what;
        std::string text;
        Lines lines;
    };
    const Case cases[] = {
        {"LF", "head\na\nb\n", {{1, "head"}, {2, "a"}, {3, "b"}}},
        {"CRLF", "head\r\na\r\nb\r\n", {{1, "head"}, {2, "a"}, {3, "b"}}},
        {"last line without LF", "head\na\nb", {{1, "head"}, {2, "a"}, {3, "b"}}},
        {"last line a CR without LF", "head\r\na\r\nb\r", {{1, "head"}, {2, "a"}, {3, "b"}}},
        {"one CR taken off", "head\r\r\n", {{1, "head\r"}}},
        {"a CR inside a line stays", "he\rad\n", {{1, "he\rad"}}},
        {"blank lines counted, not kept", "\n  \r\nhead\n\t\f\v\n\r\nb \n", {{3, "head"}, {6, "b "}}},
        {"nothing", "", {}},
        {"only blank lines", "\n\r\n \n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(linesOf(splitLines(c.text, "t.txt", SMALL)), c.lines);
    }
}

// Each limit: the largest text it allows is read, one more is refused
// whole as damaged, naming the text, the line where there is one, and why.
TEST(LineReader, RefusesWhatGoesBeyondItsLimits) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> refusal;  // none: read
    };
    const Case cases[] = {
        {"lines at the longest", "12345678\n12345678\r\n", std::nullopt},
        {"a line too long", "head\n123456789\n", "t.txt: line 2: longer than 8 bytes, not a small list"},
        {"a blank line too long", "head\n         \n", "t.txt: line 2: longer than 8 bytes, not a small list"},
        {"a last line too long", "head\n123456789", "t.txt: line 2: longer than 8 bytes, not a small list"},
        {"the header and the most items", "head\n\na\nb\n\nc\n", std::nullopt},
        {"one item too many", "head\na\nb\nc\nd\n", "t.txt: holds more than 3 items"},
        {"one item too many, no LF", "head\na\nb\nc\nd", "t.txt: holds more than 3 items"},
        {"a NUL byte", std::string("head\na\0b\n", 9), "t.txt: holds a NUL byte at byte 6, not a small list"},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "t.txt: holds a NUL byte at byte 8, not a small list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const std::vector<TextLine> lines = splitLines(c.text, "t.txt", SMALL);
            EXPECT_FALSE(c.refusal) << "read " << lines.size() << " lines";
        } catch (const FileError& e) {
            EXPECT_EQ(c.refusal.value_or("(read)"), e.what());
            EXPECT_EQ(e.fault(), FileFault::Damaged);
        }
    }
}

// From a file: at most the format's bytes are read, and a file that cannot
// be opened, read or held is told apart by its kind.
TEST(LineReader, FilesByTheKindOfTheirFailure) {
    TempDir dir;
    test_support::WorkingDir here(dir.path());
    const std::string atMost = "head\r\n" + std::string(16, '\n') + "a\n12345678\r\n\n\ncccc";
    ASSERT_EQ(atMost.size(), SMALL.maxBytes);
    writeFile("list.txt", atMost);
    EXPECT_EQ(linesOf(readLines("list.txt", SMALL)), (Lines{{1, "head"}, {18, "a"}, {19, "12345678"}, {22, "cccc"}}));

    struct Case {
        const char* what;
        std::function<void()> make;
        FileFault fault;
        std::string message;
    };
    fs::create_directory("folder");
    test_support::SocketFile socket("socket");
    const Case cases[] = {
        {"one byte too many", [&] { writeFile("list.txt", atMost + "\n"); }, FileFault::TooLarge,
         "list.txt: larger than 40 bytes, too large for a small list"},
        {"missing", [] { fs::remove("list.txt"); }, FileFault::CannotOpen,
         "list.txt: cannot open it (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        try {
            readLines("list.txt", SMALL);
            ADD_FAILURE() << "read";
        } catch (const FileError& e) {
            EXPECT_EQ(e.fault(), c.fault);
            EXPECT_EQ(e.what(), c.message);
        }
    }
    const auto faultOf = [](const std::string& path) -> std::optional<FileFault> {
        try {
            readLines(path, SMALL);
        } catch (const FileError& e) {
            return e.fault();
        }
        return std::nullopt;
    };
    EXPECT_EQ(faultOf("socket"), FileFault::CannotOpen) << "there, but no one can open it";
    EXPECT_EQ(faultOf("folder"), FileFault::CannotRead) << "opened, but it cannot be read";
}
