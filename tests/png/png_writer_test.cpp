// The strip encoder's files, read back by three independent decoders
// (libpng, Qt, OpenCV), against libpng's own encoder, and when writing fails;
// and pictures streamed from the engine in bands.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <zlib.h>

#include <QImage>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "png_reader.hpp"
#include "engine.hpp"
#include "libpng_encoder.hpp"
#include "png_kernels.hpp"
#include "png_writer.hpp"
#include "render.hpp"
#include "test_support.hpp"

using namespace image_util;
namespace fs = std::filesystem;

namespace {

// A picture with flat areas, gradients and noise, so that every branch of
// the Paeth predictor and both kinds of deflate data occur.
std::uint8_t patternValue(int x, int y, int c) {
    if ((x / 37 + y / 23) % 3 == 0) return static_cast<std::uint8_t>(40 * c + 7);  // flat
    if ((x / 37 + y / 23) % 3 == 1) return static_cast<std::uint8_t>(x * (c + 1) + y * 3);  // gradient
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                      static_cast<std::uint32_t>(c) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return static_cast<std::uint8_t>(h >> 24);  // noise
}

Picture pattern(int width, int height) {
    Picture p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) p.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] = patternValue(x, y, c);
    return p;
}

BandSource bandsOf(const Picture& p) {
    return [&p](int y0, int y1, std::uint8_t* rgb) {
        const std::size_t stride = static_cast<std::size_t>(p.width) * 3;
        std::memcpy(rgb, p.rgb.data() + stride * y0, stride * (y1 - y0));
    };
}

// The instruction set levels this processor runs.
std::vector<Isa> levelsHere() {
    std::vector<Isa> out;
    for (const Isa isa : ALL_ISAS)
        if (isa <= widestIsa()) out.push_back(isa);
    return out;
}

// Writes `p` through libpng with the program's settings: one zlib stream.
void writeWithLibpng(const std::string& path, const Picture& p, const std::vector<PngText>& texts = {}) {
    const std::size_t stride = static_cast<std::size_t>(p.width) * 3;
    ASSERT_TRUE(writePngWithLibpng(
        path, p.width, p.height,
        [&](int y, std::uint8_t* row) { std::memcpy(row, p.rgb.data() + stride * y, stride); }, texts,
        defaultPngEncoding()));
}

Picture readWithQt(const std::string& path) {
    const QImage image = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB888);
    Picture p{image.width(), image.height(), {}};
    for (int y = 0; y < image.height(); ++y)
        p.rgb.insert(p.rgb.end(), image.constScanLine(y), image.constScanLine(y) + image.width() * 3);
    return p;
}

Picture readWithOpenCv(const std::string& path) {
    const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
    Picture p{bgr.cols, bgr.rows, {}};
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b v = bgr.at<cv::Vec3b>(y, x);
            p.rgb.insert(p.rgb.end(), {v[2], v[1], v[0]});
        }
    return p;
}

// The filtered rows inside a PNG: its IDAT chunks joined and inflated.
std::string inflatedRows(const std::string& path) {
    const std::string file = test_support::readFile(path);
    std::string stream;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(file[i])); };
        const std::uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        if (file.compare(at + 4, 4, "IDAT") == 0) stream += file.substr(at + 8, length);
        at += 12 + length;
    }
    z_stream z{};
    inflateInit(&z);
    std::string out(1 << 16, '\0');
    std::size_t used = 0;
    z.next_in = reinterpret_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    while (status == Z_OK) {
        if (used == out.size()) out.resize(out.size() * 2);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        z.avail_out = static_cast<uInt>(out.size() - used);
        status = inflate(&z, Z_NO_FLUSH);
        used = out.size() - z.avail_out;
    }
    inflateEnd(&z);
    EXPECT_EQ(status, Z_STREAM_END) << path << ": the zlib stream does not end (or its adler-32 is wrong)";
    EXPECT_EQ(z.avail_in, 0u) << path << ": bytes after the zlib stream";
    out.resize(used);
    return out;
}

struct Size {
    int width, height;
};

// Sizes around the strip and band boundaries: single pixels, rows and
// columns; heights not divisible by PNG_BAND_ROWS or by the strip height;
// pictures of several strips, where the last strip is short.
const Size SIZES[] = {{1, 1}, {2, 3}, {7, 1}, {1, 300}, {800, 811}, {1500, 1000}, {20011, 101}};

class StripPng : public ::testing::Test {
protected:
    test_support::TempDir dir;
};

}  // namespace

TEST(PaethFilter, FastMatchesPlainByteForByte) {
    std::mt19937 random(7);
    for (const int width : {1, 2, 5, 11, 16, 33, 800, 1001}) {
        const std::size_t bytes = static_cast<std::size_t>(width) * 3;
        // Noise, extremes (0 and 255 side by side, where p = a + b - c
        // leaves the byte range), and a smooth ramp.
        std::vector<std::vector<std::uint8_t>> rows(4, std::vector<std::uint8_t>(bytes));
        for (std::size_t i = 0; i < bytes; ++i) {
            rows[0][i] = static_cast<std::uint8_t>(random());
            rows[1][i] = (i / 3 + i % 3) % 2 ? 255 : 0;
            rows[2][i] = (i / 5) % 3 ? 0 : 255;
            rows[3][i] = static_cast<std::uint8_t>(i / 2);
        }
        for (const auto& row : rows)
            for (const auto& prev : rows) {
                std::vector<std::uint8_t> fast(bytes), plain(bytes);
                paethFilterPlain(row.data(), prev.data(), plain.data(), bytes);
                paethFilter(row.data(), prev.data(), fast.data(), bytes);
                ASSERT_EQ(fast, plain) << "width " << width;
                for (const Isa isa : levelsHere()) {
                    paethFilter(row.data(), prev.data(), fast.data(), bytes, isa);
                    ASSERT_EQ(fast, plain) << "width " << width << ", " << isaName(isa);
                }
            }
    }
}

TEST(PaethFilter, FastMatchesPlainForEveryNeighbourhood) {
    // Every left (a), above (b) and above-left (c) byte: rows of blocks
    // "c c c b b b" above a row of one value a, so that bytes 3 to 5 of a
    // block see (a, b, c); the bytes between blocks see other triples.
    constexpr std::size_t bytes = 256 * 256 * 6;
    std::vector<std::uint8_t> prev(bytes), row(bytes), fast(bytes), plain(bytes);
    for (std::size_t k = 0; k < 256 * 256; ++k) {
        std::fill_n(prev.begin() + k * 6, 3, static_cast<std::uint8_t>(k % 256));      // c
        std::fill_n(prev.begin() + k * 6 + 3, 3, static_cast<std::uint8_t>(k / 256));  // b
    }
    for (int a = 0; a < 256; ++a) {
        std::fill(row.begin(), row.end(), static_cast<std::uint8_t>(a));
        paethFilterPlain(row.data(), prev.data(), plain.data(), bytes);
        for (const Isa isa : levelsHere()) {
            paethFilter(row.data(), prev.data(), fast.data(), bytes, isa);
            ASSERT_TRUE(fast == plain) << "a = " << a << ", " << isaName(isa);
        }
    }
}

TEST(PaethFilter, PlainFollowsTheDefinition) {
    // Worked by hand from the PNG standard: a is the byte to the left, b
    // the one above, c above-left; p = a + b - c, and the nearest of a, b,
    // c to p predicts x, ties going to a, then b.
    struct Case {
        std::uint8_t a, b, c, x, filtered;
    };
    const Case cases[] = {
        {10, 20, 10, 25, 5},      // p = 20: b
        {20, 10, 10, 25, 5},      // p = 20: a
        {100, 100, 100, 0, 156},  // all tie: a, and 0 - 100 wraps
        {0, 255, 255, 3, 3},      // p = 0: a
        {255, 0, 128, 9, 137},    // p = 127: c, one away; 9 - 128 wraps
        {0, 6, 2, 10, 4},         // p = 4: b and c tie, b wins
        {0, 8, 3, 10, 7},         // p = 5: c
    };
    for (const Case& k : cases) {
        const std::uint8_t row[6] = {k.a, 1, 2, k.x, 3, 4};
        const std::uint8_t prev[6] = {k.c, 5, 6, k.b, 7, 8};
        std::uint8_t out[6];
        paethFilterPlain(row, prev, out, 6);
        EXPECT_EQ(out[3], k.filtered) << int(k.a) << " " << int(k.b) << " " << int(k.c);
        EXPECT_EQ(out[0], static_cast<std::uint8_t>(k.a - k.c));  // first pixel: the byte above
    }
}

TEST(Adler32, MatchesZlib) {
    // Lengths around the block of 5552 bytes, all-255 bytes (the largest
    // sums) and noise, from zlib's start value and from others.
    std::mt19937 random(11);
    std::vector<std::uint8_t> noise(40000), ones(40000, 255);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    for (const std::size_t n : {0u, 1u, 15u, 16u, 5551u, 5552u, 5553u, 11104u, 40000u})
        for (const auto* data : {&noise, &ones})
            for (const std::uint32_t start : {1u, 0xFFF0FFF0u, 0x12345678u % 65521u}) {
                const uLong expected = adler32(start, data->data(), static_cast<uInt>(n));
                EXPECT_EQ(adler32Update(start, data->data(), n), expected) << n;
                for (const Isa isa : levelsHere())
                    EXPECT_EQ(adler32Update(start, data->data(), n, isa), expected) << n << " " << isaName(isa);
                if (n <= 11104) {
                    EXPECT_EQ(adler32Plain(start, data->data(), n), expected) << n;
                }
            }
}

TEST(Crc32, EveryLevelMatchesZlibAndTheDefinition) {
    // Lengths below, at and around the 64- and 16-byte folding steps, from
    // zlib's start value and from others; noise and all-255 bytes.
    std::mt19937 random(13);
    std::vector<std::uint8_t> noise(20000), ones(20000, 255);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    for (const std::size_t n : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 1000u, 20000u})
        for (const auto* data : {&noise, &ones})
            for (const std::uint32_t start : {0u, 0xFFFFFFFFu, 0x1234ABCDu}) {
                const auto expected = static_cast<std::uint32_t>(crc32(start, data->data(), static_cast<uInt>(n)));
                EXPECT_EQ(crc32Update(start, data->data(), n), expected) << n;
                for (const Isa isa : levelsHere())
                    EXPECT_EQ(crc32Update(start, data->data(), n, isa), expected) << n << " " << isaName(isa);
                if (n <= 1000) {
                    EXPECT_EQ(crc32Plain(start, data->data(), n), expected) << n;
                }
            }
    // The check value of the CRC-32 used by PNG.
    const std::string check = "123456789";
    EXPECT_EQ(crc32Plain(0, reinterpret_cast<const std::uint8_t*>(check.data()), 9), 0xCBF43926u);
}

TEST(Adler32, CombineMatchesOneSum) {
    std::mt19937 random(17);
    std::vector<std::uint8_t> data(300000);
    for (auto& b : data) b = static_cast<std::uint8_t>(random() % 7 == 0 ? 255 : random());
    for (const std::size_t cut : {0u, 1u, 5552u, 65521u, 131042u, 299999u, 300000u}) {
        const std::uint32_t a = adler32Update(1, data.data(), cut);
        const std::uint32_t b = adler32Update(1, data.data() + cut, data.size() - cut);
        EXPECT_EQ(adler32Combine(a, b, data.size() - cut), adler32Update(1, data.data(), data.size())) << cut;
    }
}

TEST(FindRun, EveryLevelFindsTheFirstRunOfThree) {
    // Runs of two (not a run), three, and long ones placed at every offset
    // around the 32-byte steps, in noise without repeats.
    std::vector<std::uint8_t> base(200);
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (const std::size_t length : {2u, 3u, 4u, 40u})
        for (std::size_t at = 1; at + length < base.size(); ++at) {
            std::vector<std::uint8_t> d = base;
            for (std::size_t k = 0; k < length; ++k) d[at + k] = d[at - 1];
            for (const std::size_t from : {std::size_t{1}, at, at + 1})
                for (const std::size_t end : {d.size(), at + 2, at + 3, at + length}) {
                    if (from > end) continue;
                    const std::size_t plain = findRunPlain(d.data(), from, end);
                    if (from <= at && length >= 3 && at + 3 <= end) {
                        ASSERT_EQ(plain, at);
                    }
                    for (const Isa isa : levelsHere())
                        ASSERT_EQ(findRun(d.data(), from, end, isa), plain)
                            << "run of " << length << " at " << at << " from " << from << " to " << end << " "
                            << isaName(isa);
                }
        }
}

TEST_F(StripPng, DecodersAgreeOnThePixels) {
    for (const Size s : SIZES) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        const Picture expected = pattern(s.width, s.height);
        const std::string path = dir / "p.png";
        writePngBands(path, s.width, s.height, bandsOf(expected), {});
        const Picture libpng = readPng(path), qt = readWithQt(path), opencv = readWithOpenCv(path);
        for (const Picture* decoded : {&libpng, &qt, &opencv}) {
            EXPECT_EQ(decoded->width, s.width);
            EXPECT_EQ(decoded->height, s.height);
            EXPECT_TRUE(decoded->rgb == expected.rgb);
        }
    }
}

TEST_F(StripPng, SameRowsAsLibpngAndTheSameFileForOneStrip) {
    for (const Size s : SIZES) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        const Picture p = pattern(s.width, s.height);
        const std::vector<PngText> texts = {{"Seed", "62.9"}, {"Software", "Quorvane"}};
        writePngBands(dir / "strips.png", s.width, s.height, bandsOf(p), texts);
        writeWithLibpng(dir / "libpng.png", p, texts);
        // Every row filtered the same, across strip boundaries too.
        EXPECT_TRUE(inflatedRows(dir / "strips.png") == inflatedRows(dir / "libpng.png"));
        // A picture of one strip is one zlib stream: libpng's file exactly,
        // down to its choice of filter and window for tiny pictures.
        if (s.height <= pngStripRows(s.width)) {
            EXPECT_TRUE(test_support::readFile(dir / "strips.png") == test_support::readFile(dir / "libpng.png"));
        }
    }
}

TEST_F(StripPng, StripsDependOnTheWidthOnly) {
    // The display's 800-pixel rows make one strip of up to 873 rows, and
    // every width gets at least one row a strip.
    EXPECT_EQ(pngStripRows(800), 873);
    EXPECT_GE(pngStripRows(800), 800);
    EXPECT_EQ(pngStripRows(65535), 10);
    EXPECT_EQ(pngStripRows(1), PNG_STRIP_BYTES / 4);
    EXPECT_EQ(pngStripRows(0x7FFFFFF), 1);
}

TEST_F(StripPng, FlatPicturesStayWithinTheNewImageLimit) {
    // Seeds drawn by New Image whose trees have colour leaves only; their
    // files are what New Image judges, so they must not grow.
    const test_support::WorkingDir cwd(dir.path());
    for (const double seed : {2.0317, 39.7182}) {
        ASSERT_TRUE(generative_img(seed, "flat.png", 800, 800, {0, 0}, {9, 9}));
        EXPECT_LE(fs::file_size("flat.png"), 5000u) << seed;
        Mt19937 rng;
        writeWithLibpng("libpng.png", engineRender(seed, 800, 800, FULL_WINDOW, rng));
        EXPECT_TRUE(test_support::readFile("flat.png") == test_support::readFile("libpng.png")) << seed;
    }
}

TEST_F(StripPng, TextChunksRoundTrip) {
    const std::vector<PngText> texts = {{"Seed", "62.9"},
                                        {"View", "62.9@3.0,3.0,6.0,6.0"},
                                        {"Empty", ""},
                                        {std::string(79, 'k'), "Latin-1 \xe9\xfc and a\nline break"}};
    const Picture p = pattern(1500, 1000);  // several strips: texts come before every IDAT
    writePngBands(dir / "t.png", p.width, p.height, bandsOf(p), texts);
    const std::vector<PngText> back = readPngTexts(dir / "t.png");
    ASSERT_EQ(back.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(back[i].key, texts[i].key);
        EXPECT_EQ(back[i].text, texts[i].text);
    }
    for (const std::string& badKey : {std::string(), std::string(80, 'k')}) {
        const std::string path = dir / "bad.png";
        EXPECT_THROW(writePngBands(path, 2, 2, bandsOf(pattern(2, 2)), {{badKey, "x"}}), std::runtime_error);
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(StripPng, MissingFolderNamesTheReasonAndLeavesNoFile) {
    const std::string path = (dir.path() / "no such folder" / "p.png").string();
    const Picture p = pattern(30, 30);
    try {
        writePngBands(path, p.width, p.height, bandsOf(p), {});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENOENT)), std::string::npos) << e.what();
    }
    EXPECT_FALSE(writePng(path, p.width, p.height, p.rgb.data()));
}

TEST_F(StripPng, FileSizeLimitNamesTheReasonAndLeavesNoFile) {
    // The limit on file sizes stands in for a full disk; the signal it
    // would raise is ignored so that write() reports it.
    const Picture p = pattern(1500, 1000);  // about 2 MB compressed: noise
    const std::string path = dir / "big.png";
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved;
    lowered.rlim_cur = 300000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    std::string message;
    try {
        writePngBands(path, p.width, p.height, bandsOf(p), {});
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    const bool exists = fs::exists(path);
    const bool written = writePng(path, p.width, p.height, p.rgb.data());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
    EXPECT_FALSE(exists);
    EXPECT_FALSE(written);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(StripPng, CancellingAndFailingSourcesLeaveNoFile) {
    const Picture p = pattern(1500, 1000);
    const std::string path = dir / "p.png";
    writePngBands(path, p.width, p.height, bandsOf(p), {});  // an earlier file at the path goes too
    std::vector<long long> told;
    const auto caller = std::this_thread::get_id();
    bool fromCaller = true;
    const Progress stopAtHalf = [&](long long done, long long total) {
        fromCaller = fromCaller && std::this_thread::get_id() == caller;
        told.push_back(done);
        EXPECT_EQ(total, p.height);
        return done < p.height / 2;
    };
    EXPECT_THROW(writePngBands(path, p.width, p.height, bandsOf(p), {}, stopAtHalf), Cancelled);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fromCaller);
    ASSERT_FALSE(told.empty());
    EXPECT_GE(told.back(), p.height / 2);
    EXPECT_LT(told.back(), p.height);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));

    struct SourceFault : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    const BandSource failing = [&](int y0, int y1, std::uint8_t* rgb) {
        if (y1 > 700) throw SourceFault("no more rows");
        bandsOf(p)(y0, y1, rgb);
    };
    EXPECT_THROW(writePngBands(path, p.width, p.height, failing, {}), SourceFault);
    EXPECT_FALSE(fs::exists(path));

    told.clear();
    const Progress all = [&](long long done, long long) {
        told.push_back(done);
        return true;
    };
    writePngBands(path, p.width, p.height, bandsOf(p), {}, all);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), p.height);
    EXPECT_TRUE(readPng(path).rgb == p.rgb);
}

// Rows of `p` for the parallel writer (any thread, any order).
ParallelRows rowsOf(const Picture& p) {
    return [&p](int y0, int y1, std::uint8_t* rgb) {
        const std::size_t stride = static_cast<std::size_t>(p.width) * 3;
        std::memcpy(rgb, p.rgb.data() + stride * y0, stride * (y1 - y0));
    };
}

// Pictures of the kinds the writer must get right: flat, noise (nothing to
// compress, so the stored fallback), the mixed pattern, at heights on and
// around strip edges.
std::vector<std::pair<std::string, Picture>> writerCases() {
    std::vector<std::pair<std::string, Picture>> out;
    const int rows = pngStripRows(1500);  // 465
    for (const int h : {rows + 1, 2 * rows, 2 * rows + 1, 3 * rows - 1})
        out.push_back({"pattern 1500 x " + std::to_string(h), pattern(1500, h)});
    Picture flat{2000, 1300, std::vector<std::uint8_t>(2000 * 1300 * 3)};
    for (std::size_t i = 0; i < flat.rgb.size(); ++i) flat.rgb[i] = static_cast<std::uint8_t>(i % 3 * 70 + 20);
    out.push_back({"flat 2000 x 1300", flat});
    Picture noise{1200, 1200, std::vector<std::uint8_t>(1200 * 1200 * 3)};
    std::mt19937 random(3);
    for (auto& b : noise.rgb) b = static_cast<std::uint8_t>(random());
    out.push_back({"noise 1200 x 1200", noise});
    out.push_back({"pattern 20011 x 101", pattern(20011, 101)});
    out.push_back({"one column 1 x 700000", pattern(1, 700000)});
    return out;
}

TEST_F(StripPng, ParallelWriterSameFileAtEveryLevelAndThreadCount) {
    for (const auto& [name, p] : writerCases()) {
        SCOPED_TRACE(name);
        ASSERT_GT(pngStripCount(p.width, p.height), 1);
        writePngBands(dir / "bands.png", p.width, p.height, bandsOf(p), {{"Seed", "1"}});
        const std::string bands = test_support::readFile(dir / "bands.png");
        // The rows inside are libpng's filtered rows; the pixels decode.
        writeWithLibpng(dir / "libpng.png", p, {{"Seed", "1"}});
        EXPECT_TRUE(inflatedRows(dir / "bands.png") == inflatedRows(dir / "libpng.png"));
        EXPECT_TRUE(readPng(dir / "bands.png").rgb == p.rgb);
        for (const Isa isa : levelsHere())
            for (const int threads : {1, 2, 3, 5}) {
                SCOPED_TRACE(std::string(isaName(isa)) + ", " + std::to_string(threads) + " threads");
                PngSchedule schedule;
                schedule.isa = isa;
                schedule.threads = threads;
                writePngParallel(dir / "parallel.png", p.width, p.height, rowsOf(p), {{"Seed", "1"}}, {}, schedule);
                EXPECT_TRUE(test_support::readFile(dir / "parallel.png") == bands);
                writePngBands(dir / "b.png", p.width, p.height, bandsOf(p), {{"Seed", "1"}}, {}, 0, schedule);
                EXPECT_TRUE(test_support::readFile(dir / "b.png") == bands);
            }
    }
}

TEST_F(StripPng, StripsCompressedInPartsJoinIntoTheSameFile) {
    const Picture p = pattern(1500, 2000);  // 5 strips of 465 rows, the last of 140
    const int strips = pngStripCount(p.width, p.height);
    ASSERT_EQ(strips, 5);
    const int stripRows = pngStripRows(p.width);
    const std::uint64_t rowBytes = 1 + static_cast<std::uint64_t>(p.width) * 3;
    writePngParallel(dir / "whole.png", p.width, p.height, rowsOf(p), {{"Seed", "2"}});
    const auto piece = [&](int first, int end, std::string& bytes) {
        return compressPngStrips(p.width, p.height, first, end, bandsOf(p), [&](const std::uint8_t* d, std::size_t n) {
            bytes.append(reinterpret_cast<const char*>(d), n);
        });
    };
    for (const int cut : {1, 2, 4}) {
        std::string a, b;
        const std::uint32_t adlerA = piece(0, cut, a), adlerB = piece(cut, strips, b);
        const std::uint64_t rowsB = static_cast<std::uint64_t>(p.height - cut * stripRows);
        writePngFromStrips(dir / "joined.png", p.width, p.height, {{"Seed", "2"}}, [&](const ByteSink& sink) {
            sink(reinterpret_cast<const std::uint8_t*>(a.data()), a.size());
            sink(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
            return adler32Join(adlerA, adlerB, rowsB * rowBytes);
        });
        EXPECT_TRUE(test_support::readFile(dir / "joined.png") == test_support::readFile(dir / "whole.png")) << cut;
        // A join that fails half way leaves no file.
        EXPECT_THROW(writePngFromStrips(dir / "short.png", p.width, p.height, {},
                                        [&](const ByteSink& sink) -> std::uint32_t {
                                            sink(reinterpret_cast<const std::uint8_t*>(a.data()), a.size());
                                            throw std::runtime_error("a piece is missing");
                                        }),
                     std::runtime_error);
        EXPECT_FALSE(fs::exists(dir / "short.png"));
    }
    std::string ignored;
    EXPECT_THROW(piece(3, 6, ignored), std::invalid_argument);
    EXPECT_THROW(piece(2, 2, ignored), std::invalid_argument);
}

TEST_F(StripPng, ParallelWriterCancelsAndPassesOnFailuresLeavingNoFile) {
    const Picture p = pattern(1500, 3000);
    const std::string path = dir / "p.png";
    writePngParallel(path, p.width, p.height, rowsOf(p), {});  // an earlier file at the path goes too
    const auto caller = std::this_thread::get_id();
    bool fromCaller = true;
    std::vector<long long> told;
    // Slow rows, so that progress is told before the end.
    const ParallelRows slow = [&](int y0, int y1, std::uint8_t* rgb) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        rowsOf(p)(y0, y1, rgb);
    };
    const Progress stopEarly = [&](long long done, long long total) {
        fromCaller = fromCaller && std::this_thread::get_id() == caller;
        told.push_back(done);
        EXPECT_EQ(total, p.height);
        return done < p.height / 4;
    };
    EXPECT_THROW(writePngParallel(path, p.width, p.height, slow, {}, stopEarly), Cancelled);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fromCaller);
    ASSERT_FALSE(told.empty());
    EXPECT_GE(told.back(), p.height / 4);
    EXPECT_LT(told.back(), p.height);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));

    struct SourceFault : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    const ParallelRows failing = [&](int y0, int y1, std::uint8_t* rgb) {
        if (y1 > 2000) throw SourceFault("no more rows");
        rowsOf(p)(y0, y1, rgb);
    };
    EXPECT_THROW(writePngParallel(path, p.width, p.height, failing, {}), SourceFault);
    EXPECT_FALSE(fs::exists(path));

    told.clear();
    writePngParallel(path, p.width, p.height, slow, {}, [&](long long done, long long) {
        told.push_back(done);
        return true;
    });
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), p.height);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_TRUE(readPng(path).rgb == p.rgb);
}

TEST(Streaming, BandsMatchTheWholePictureAndTheReference) {
    // Sizes whose heights are not multiples of the band height; 3000
    // columns make strips of 232 rows, so 300 rows are two strips.
    test_support::TempDir dir;
    const struct {
        double seed;
        int width, height;
        ZoomWindow window;
    } cases[] = {{62.9, 333, 203, FULL_WINDOW},
                 {31.2284, 3000, 300, {{3.0, 3.0}, {6.0, 6.0}}},
                 {40.4394, 65, 129, FULL_WINDOW}};
    for (const auto& c : cases) {
        for (const bool thresholded : {false, true}) {
            SCOPED_TRACE(std::to_string(c.seed) + (thresholded ? " thresholded" : ""));
            const std::string path = dir / "s.png";
            Mt19937 rng;
            ASSERT_TRUE(renderToPng(c.seed, path, c.width, c.height, c.window, rng, thresholded, {}));
            const Picture streamed = readPng(path);
            Picture whole = engineRender(c.seed, c.width, c.height, c.window, rng);
            Picture reference = referenceRender(c.seed, c.width, c.height, c.window, rng);
            if (thresholded) {
                thresholdPixels(whole);
                thresholdPixels(reference);
            }
            EXPECT_TRUE(streamed.rgb == whole.rgb);
            // The reference uses the C library's sine and cosine: a last
            // bit can move a channel by one step, rarely.
            ASSERT_EQ(streamed.rgb.size(), reference.rgb.size());
            long offByOne = 0, worse = 0;
            for (std::size_t i = 0; i < reference.rgb.size(); ++i) {
                const int d = std::abs(streamed.rgb[i] - reference.rgb[i]);
                offByOne += d == 1 || (thresholded && d == 255);
                worse += d > 1 && !(thresholded && d == 255);
            }
            EXPECT_EQ(worse, 0);
            EXPECT_LE(offByOne * 10000, static_cast<long>(reference.rgb.size()));
        }
    }
}
