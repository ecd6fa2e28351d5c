/*
 * Gives the PNG writer's streaming functions a destination, either a named file or an open
 * descriptor. Calls with a path pass through toFile, which has writeFile open the output and hands
 * it on as a ByteOutput. Calls with a descriptor build a FileOutput themselves, so writeFile plays
 * no part in them. The two writePng forms sit on top: a picture in memory becomes a row source,
 * rows become bands, and failure becomes a bool.
 */
#include "png_file.hpp"

#include <cstring>
#include <stdexcept>

#include "file_output.hpp"

namespace image_util {

namespace {

// Used by the path and the descriptor functions alike, so a failed write is worded the same for
// both.
constexpr const char* FAILURE = "cannot write the picture";

void toFile(const std::string& path, const std::function<void(ByteOutput&)>& write) {
    writeFile(path, [&](FileOutput& out) { write(out); }, FAILURE);
}

}  // namespace

void writePngBands(const std::string& path, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, const Progress& progress, int stripRows,
                   const PngSchedule& schedule) {
    // The type of the first argument picks the overload: with a ByteOutput the call reaches the
    // writer's function, while a path here would call this function again.
    toFile(path, [&](ByteOutput& out) { writePngBands(out, width, height, source, texts, progress, stripRows, schedule); });
}

void writePngBands(const std::string& path, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, PngResolution resolution, const Progress& progress,
                   int stripRows, const PngSchedule& schedule) {
    toFile(path, [&](ByteOutput& out) {
        writePngBands(out, width, height, source, texts, resolution, progress, stripRows, schedule);
    });
}

void writePngParallel(const std::string& path, int width, int height, const ParallelRows& rows,
                      const std::vector<PngText>& texts, const Progress& progress, const PngSchedule& schedule,
                      PngResolution resolution) {
    toFile(path, [&](ByteOutput& out) {
        writePngParallel(out, width, height, rows, texts, progress, schedule, resolution);
    });
}

void writePngFromStrips(const std::string& path, int width, int height, const std::vector<PngText>& texts,
                        const std::function<std::uint32_t(const ByteSink&)>& strips) {
    toFile(path, [&](ByteOutput& out) { writePngFromStrips(out, width, height, texts, strips); });
}

void writePngBands(int fd, const std::string& name, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, const Progress& progress) {
    // No strip height or schedule can be given for a descriptor, so the writer's defaults apply.
    FileOutput out(fd, name, FAILURE);
    writePngBands(out, width, height, source, texts, progress);
}

void writePngBands(int fd, const std::string& name, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, PngResolution resolution, const Progress& progress) {
    FileOutput out(fd, name, FAILURE);
    writePngBands(out, width, height, source, texts, resolution, progress);
}

bool writePng(const std::string& path, int width, int height, const RowSource& rows,
              const std::vector<PngText>& texts) {
    try {
        // The band source gets absolute row numbers but a buffer that starts at y0. In a band from
        // row 64 of a picture 100 pixels wide, row 66 goes to byte (66 - 64) * 100 * 3 = 600.
        writePngBands(path, width, height,
                      [&](int y0, int y1, std::uint8_t* rgb) {
                          for (int y = y0; y < y1; ++y)
                              rows(y, rgb + static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(width) * 3);
                      },
                      texts);
        return true;
    } catch (const std::runtime_error&) {
        // Only std::runtime_error turns into false; an exception of another type passes through to
        // the caller.
        return false;
    }
}

bool writePng(const std::string& path, int width, int height, const std::uint8_t* rgb,
              const std::vector<PngText>& texts) {
    // Computed as std::size_t because offsets can outgrow an int: 40000 x 30000 pixels take
    // 3,600,000,000 bytes. The buffer must hold height rows of this length without padding.
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    return writePng(
        path, width, height,
        [&](int y, std::uint8_t* row) { std::memcpy(row, rgb + stride * static_cast<std::size_t>(y), stride); },
        texts);
}

}  // namespace image_util
