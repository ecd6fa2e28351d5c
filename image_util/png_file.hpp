// PNG files by name or by descriptor: the writer (png_writer.hpp) onto a
// file output (file_output.hpp). A file is created or truncated, written
// whole, and removed again when anything fails, so no part of a picture is
// left at its name; to replace a file safely, call these inside
// writeReplacing (replace_file.hpp) on the name it hands over. A failed
// write says "PATH: cannot write the picture (REASON)".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "png_writer.hpp"

namespace image_util {

// Writes a width x height RGB PNG to `path`, replacing any file there.
// Returns false when the file cannot be created, encoded or completely
// written; then no file is left at `path`. Never throws for I/O errors; an
// exception from `rows` ends the writing and is passed on, leaving no file.
bool writePng(const std::string& path, int width, int height, const RowSource& rows,
              const std::vector<PngText>& texts = {});

// The same for a picture held whole in memory (width * 3 bytes a row).
bool writePng(const std::string& path, int width, int height, const std::uint8_t* rgb,
              const std::vector<PngText>& texts = {});

// writePngBands (png_writer.hpp) into the file at `path`, replacing any
// file there. Throws as that does, and std::runtime_error naming the path
// and the system's reason when the file cannot be created or written;
// whatever is thrown, no file is left at `path`.
void writePngBands(const std::string& path, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, const Progress& progress = {}, int stripRows = 0,
                   const PngSchedule& schedule = {});
void writePngBands(const std::string& path, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, PngResolution resolution, const Progress& progress = {},
                   int stripRows = 0, const PngSchedule& schedule = {});

// writePngParallel (png_writer.hpp) into the file at `path`; fails as
// writePngBands above does.
void writePngParallel(const std::string& path, int width, int height, const ParallelRows& rows,
                      const std::vector<PngText>& texts, const Progress& progress = {},
                      const PngSchedule& schedule = {}, PngResolution resolution = {});

// writePngFromStrips (png_writer.hpp) into the file at `path`; fails as
// writePngBands above does, and passes on what `strips` throws.
void writePngFromStrips(const std::string& path, int width, int height, const std::vector<PngText>& texts,
                        const std::function<std::uint32_t(const ByteSink&)>& strips);

// writePngBands onto the open descriptor `fd` (standard output, a pipe),
// from where it stands: `name` stands for it in messages. The descriptor
// is neither closed nor truncated; after a failure it holds the part
// written.
void writePngBands(int fd, const std::string& name, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, const Progress& progress = {});
// The same with a pHYs chunk when `resolution` asks for one.
void writePngBands(int fd, const std::string& name, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, PngResolution resolution, const Progress& progress = {});

}  // namespace image_util
