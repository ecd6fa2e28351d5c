// Fuzz target for the state file and the number texts (libFuzzer).
//
// The first byte of an input picks what is tried:
//   0: the rest is the content of the state file. Every key is read and
//      compared with a plain model of the reading rules, read as a number
//      and as a whole number, then one value is written and the file is
//      read again: the written key holds the new value, every other key
//      what it held before.
//   1: the rest is a number text for parseFiniteDouble and parseInteger;
//      what they accept must come back the same through NumberText and
//      std::to_string.
//   2: the rest holds doubles (8 bytes each): for every finite x,
//      parseFiniteDouble(NumberText(x)) is x, sign of zero included, and
//      the texts of not-a-number and the infinities are refused.
// Any other exception than std::runtime_error, a sanitizer report or a
// failed check stops the run. See fuzz/README.md.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "number_text.hpp"
#include "state_file.hpp"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

const char* const KEYS[] = {"output_path", "current_seed", "output_resolution", "zoom_choice", "zoomX1",
                            "zoomX2",      "zoomY1",       "zoomY2",            "a",           ""};
constexpr std::size_t KEY_COUNT = sizeof KEYS / sizeof KEYS[0];

std::string_view trimmed(std::string_view s) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const std::size_t begin = s.find_first_not_of(space);
    if (begin == std::string_view::npos) return {};
    return s.substr(begin, s.find_last_not_of(space) - begin + 1);
}

// The reading rules written out plainly: lines end at LF (a CR before it
// goes with it); the key is the text before the first comma; the last line
// with the key wins; its value is trimmed.
std::optional<std::string> modelRead(const std::string& content, const std::string& key) {
    std::optional<std::string> value;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t comma = line.find(',');
        if (comma != std::string::npos && line.compare(0, comma, key) == 0 && comma == key.size())
            value = std::string(trimmed(std::string_view(line).substr(comma + 1)));
        start = end + 1;
    }
    return value;
}

std::optional<std::string> programRead(const std::string& key) {
    try {
        return quorvane::readState(key);
    } catch (const std::runtime_error& e) {
        check(std::strstr(e.what(), "state.txt") != nullptr, "a read error names the file");
        return std::nullopt;
    }
}

void writeFile(const std::string& content) {
    std::ofstream out(quorvane::STATE_FILE, std::ios::binary | std::ios::trunc);
    out << content;
    check(static_cast<bool>(out), "the test writes the state file");
}

void stateFile(std::string_view input) {
    if (input.empty()) return;
    const std::string& key = KEYS[static_cast<unsigned char>(input[0]) % KEY_COUNT];
    input.remove_prefix(1);
    // The new value runs to the first NUL byte (if any) and the file's
    // content follows it.
    const std::size_t nul = input.find('\0');
    std::string value(nul == std::string_view::npos ? std::string_view() : input.substr(0, nul));
    const std::string content(nul == std::string_view::npos ? input : input.substr(nul + 1));
    for (char& c : value)
        if (c == '\n') c = ' ';  // a value is one line

    writeFile(content);
    std::vector<std::optional<std::string>> before;
    for (const char* k : KEYS) {
        const std::optional<std::string> read = programRead(k);
        check(read == modelRead(content, k), "readState agrees with the reading rules");
        before.push_back(read);
        try {
            const double number = quorvane::readNumber(k);
            check(std::isfinite(number), "readNumber gives finite numbers");
        } catch (const std::runtime_error&) {
        }
        try {
            const long long whole = quorvane::readInteger(k, 1, 16384);
            check(whole >= 1 && whole <= 16384, "readInteger keeps to its range");
        } catch (const std::runtime_error&) {
        }
    }

    quorvane::writeState(key, value);
    const std::string after = [] {
        std::ifstream in(quorvane::STATE_FILE, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    check(after.size() >= 1 && after.back() == '\n', "a written file ends with a line end");
    check(after.find("\n\n") == after.size() - 2 || after == "\n", "a written file has no empty line but the last");
    for (std::size_t i = 0; i < KEY_COUNT; ++i) {
        const std::optional<std::string> read = programRead(KEYS[i]);
        if (KEYS[i] == key && before[i])
            check(read == std::string(trimmed(value)), "the written key holds the new value");
        else if (KEYS[i] == key)
            check(!read, "a missing key is not added");
        else
            check(read == before[i], "other keys keep their values");
    }
}

void numberText(std::string_view text) {
    try {
        const double x = image_util::parseFiniteDouble(text, "fuzz");
        check(std::isfinite(x), "parseFiniteDouble gives finite numbers");
        const double y = image_util::parseFiniteDouble(image_util::NumberText(x), "fuzz");
        check(std::memcmp(&x, &y, sizeof x) == 0, "an accepted number comes back through NumberText");
    } catch (const std::runtime_error& e) {
        check(std::strstr(e.what(), "fuzz") != nullptr, "the message names the value");
    }
    for (const auto& [low, high] : {std::pair{1LL, 16384LL}, std::pair{0LL, 8LL},
                                    std::pair{std::numeric_limits<long long>::min(),
                                              std::numeric_limits<long long>::max()}}) {
        try {
            const long long v = image_util::parseInteger(text, "fuzz", low, high);
            check(v >= low && v <= high, "parseInteger keeps to its range");
            check(image_util::parseInteger(std::to_string(v), "fuzz", low, high) == v, "whole numbers come back");
        } catch (const std::runtime_error& e) {
            check(std::strstr(e.what(), "fuzz") != nullptr, "the message names the value");
            check(std::strlen(e.what()) < 200, "the message shortens the text");
        }
    }
}

void doubles(std::string_view bytes) {
    for (; bytes.size() >= sizeof(double); bytes.remove_prefix(sizeof(double))) {
        double x;
        std::memcpy(&x, bytes.data(), sizeof x);
        const std::string text = image_util::NumberText(x);
        if (!std::isfinite(x)) {
            bool refused = false;
            try {
                image_util::parseFiniteDouble(text, "fuzz");
            } catch (const std::runtime_error&) {
                refused = true;
            }
            check(refused, "not-a-number and the infinities are refused");
            continue;
        }
        const double y = image_util::parseFiniteDouble(text, "fuzz");
        check(std::memcmp(&x, &y, sizeof x) == 0, "parseFiniteDouble(NumberText(x)) == x");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A folder of its own, in memory where there is one: every write of the
    // state file is flushed to disk.
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string folder = std::string(base) + "/quorvane-fuzz-XXXXXX";
    if (!::mkdtemp(folder.data()) || ::chdir(folder.c_str()) != 0) {
        std::perror("state_fuzz: working folder");
        std::abort();
    }
    static const std::string removeAtExit = folder;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(removeAtExit, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: stateFile(input); break;
        case 1: numberText(input); break;
        case 2: doubles(input); break;
    }
    return 0;
}
