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
// The file is written under a temporary name beside its place (".NAME.PID-N.partial")
// and renamed onto the path only when complete: a failure or an abandoned
// writer leaves no part of a movie at the path, and an earlier file there
// as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace movie {

// The sides of the video for a picture side: even, rounding up.
inline int videoSide(int side) { return side + (side & 1); }

class Mp4Writer {
public:
    // Starts a width x height movie at `fps` frames a second (1 to 240) to
    // be written to `path`. Throws std::runtime_error naming the path and
    // the reason (the system's, when its temporary file cannot be created:
    // a missing folder, no permission), or naming the size or rate when
    // they are out of range.
    Mp4Writer(const std::string& path, int width, int height, int fps);
    // Removes the temporary file unless finish() has renamed it into place.
    ~Mp4Writer();
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    // Encodes the next frame: width * height 8-bit RGB pixels, width * 3
    // bytes a row, the top row first. Throws std::runtime_error naming the
    // path and the reason (the system's for a failed write: a full disk)
    // when it cannot be encoded or written; the writer is then unusable.
    void addFrame(const std::uint8_t* rgb);

    // Encodes what the encoder still holds, writes the index and renames
    // the file into place. Throws std::runtime_error naming the path and
    // the reason when any of that fails, or when no frame was added; then
    // no file is left at the path by this writer.
    void finish();

    int framesAdded() const;
    // The size of the pictures (not of the padded video).
    int width() const;
    int height() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace movie
