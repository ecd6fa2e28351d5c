// Writing H.264 video into MP4 files, in-process with FFmpeg's libraries.
//
// The file is an ordinary MP4 (ISO base media) file with one video track:
// H.264 from the x264 encoder, 4:2:0 chroma (yuv420p, the form every player
// takes), limited-range BT.709 colour, one frame every 1/fps seconds with a
// constant frame rate, and its index ("moov") at the front so that it plays
// while it downloads. x264 needs even sides in 4:2:0, so an odd width or
// height is padded by one column or row repeating the last: a 37 x 37
// picture becomes a 38 x 38 video.
//
// The encoding lives in a module of its own, libquorvane_mp4.so, loaded
// the first time a movie is made: FFmpeg's libraries bring in well over a
// hundred shared libraries (every codec Debian builds them with), which
// would otherwise cost every start of the program and of quorvane-render
// about a tenth of a second. The module is looked for in lib/ beside the
// running program's folder (where it is installed, and where the build puts
// it beside its programs' folders), then where the build put it, then by
// the system's library search.
//
// The writer writes straight to the path it is given; writeReplacing
// (replace_file.hpp) gives it a temporary file and puts the movie in place
// once finished, which is how the program uses it.
#pragma once

#include <cstdint>
#include <string>

struct QuorvaneMp4;  // mp4_module.h

namespace movie {

struct Mp4Module;

class Mp4Writer {
public:
    // Starts a width x height movie at `fps` frames a second (1 to 240),
    // creating or truncating the file `path`. Throws std::runtime_error
    // naming the path and the reason (the system's when the file cannot be
    // opened: a missing folder, no permission), or naming the size or rate
    // when they are out of range, or naming the module when it cannot be
    // loaded.
    Mp4Writer(const std::string& path, int width, int height, int fps);
    // Closes the file; a movie not finished is left incomplete.
    ~Mp4Writer();
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    // Encodes the next frame: width * height 8-bit RGB pixels, width * 3
    // bytes a row, the top row first. Throws std::runtime_error naming the
    // path and the reason (the system's for a failed write: a full disk)
    // when it cannot be encoded or written; the writer is then unusable.
    void addFrame(const std::uint8_t* rgb);

    // Encodes what the encoder still holds, writes the index and closes
    // the file. Throws std::runtime_error naming the path and the reason
    // when any of that fails (the system's for a failed write), or when no
    // frame was added.
    void finish();

    // The size of the pictures (not of the padded video).
    int width() const;
    int height() const;

private:
    const Mp4Module& module_;
    ::QuorvaneMp4* movie_;
    int width_, height_;
};

}  // namespace movie
