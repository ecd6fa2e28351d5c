// The largest pictures an MP4 movie can hold.
//
// FFmpeg checks every picture it allocates (av_image_check_size): with 128
// pixels of margin on each side and 8 bytes a pixel at most, the picture
// must stay below 2^31 - 1 bytes, that is 8 (w + 128)(h + 128) < INT_MAX,
// where w and h are the sides of the video, even (see mp4_writer.hpp). For
// square movies this allows sides up to 16254; a side of 16255 pads to
// 16256 and is refused ("Invalid argument"). x264's own limits on sizes
// (its levels) only warn, they refuse nothing this side of that.
#pragma once

#include <climits>

namespace movie {

// The side of the video for a side of the pictures: even, rounding up.
constexpr long long mp4VideoSide(long long side) { return side + (side & 1); }

// Whether FFmpeg and x264 take width x height pictures.
constexpr bool mp4SizeFits(long long width, long long height) {
    return width >= 1 && height >= 1 &&
           8 * (mp4VideoSide(width) + 128) * (mp4VideoSide(height) + 128) < static_cast<long long>(INT_MAX);
}

// The largest side of a square movie.
inline constexpr int MAX_MOVIE_SIDE = 16254;
static_assert(mp4SizeFits(MAX_MOVIE_SIDE, MAX_MOVIE_SIDE) && !mp4SizeFits(MAX_MOVIE_SIDE + 1, MAX_MOVIE_SIDE + 1));

}  // namespace movie
