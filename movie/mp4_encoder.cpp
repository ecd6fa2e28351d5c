// The MP4 encoder module: H.264 in MP4 through FFmpeg's libraries, behind
// the C entry points of mp4_module.h. See mp4_writer.hpp for the file it
// writes and why it is a module of its own.
#include "mp4_module.h"
#include "mp4_limits.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// x264's settings. The "veryfast" preset encodes the 300 frames of a
// 1080 x 1080 movie beside the renderer well within the 30 s a movie may
// take on two cores (README, "Zoom movies"), leaving the time to the
// renderer, whose cost varies far more from seed to seed. A constant
// rate factor of 20 keeps the pictures' fine detail: the tests decode
// movies back and find the luma's PSNR against the rendered frames at 30 dB
// or more even at 16 to 64 pixels, where every pixel is detail.
constexpr const char* X264_PRESET = "veryfast";
constexpr const char* X264_CRF = "20";
// Memory: x264 holds every frame it looks ahead at or has in flight on a
// thread, several MB each at 1080 x 1080 with its interpolated planes.
// Its own choice on two cores (three frame threads, ten frames of
// look-ahead on a thread of its own) peaked at 188 MB for a 1080 movie,
// close to the 200 MB a movie may take; two threads and five frames of
// look-ahead on the encoding threads peak at 130 MB.
constexpr int ENCODER_THREADS = 2;
constexpr const char* X264_PARAMS = "rc-lookahead=5:sync-lookahead=0";
// A key frame every two seconds at most: a viewer can seek to any
// second or so of a movie without decoding long runs of frames.
constexpr int KEY_FRAME_SECONDS = 2;

constexpr int MAX_FPS = 240;

std::string ffmpegReason(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The side of the video for a side of the pictures: even, rounding up.
int videoSide(int side) { return static_cast<int>(movie::mp4VideoSide(side)); }

struct Encoder {
    std::string path;
    int width = 0, height = 0;          // of the pictures
    int videoWidth = 0, videoHeight = 0;  // even
    bool failed = false;
    bool finished = false;
    int frames = 0;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::vector<std::uint8_t> padded;  // an odd-sided picture with its last column and row repeated

    [[noreturn]] void fail(const std::string& what, int code) {
        failed = true;
        throw std::runtime_error(path + ": " + what + " (" + ffmpegReason(code) + ")");
    }

    // Hands `input` (null: the end) to the encoder and writes every packet
    // it gives back.
    void encode(AVFrame* input) {
        int ret = avcodec_send_frame(codec, input);
        if (ret < 0) fail("cannot encode the movie", ret);
        for (;;) {
            ret = avcodec_receive_packet(codec, packet);
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
            if (ret < 0) fail("cannot encode the movie", ret);
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            ret = av_interleaved_write_frame(format, packet);  // takes the packet's data
            if (ret < 0) fail("cannot write the movie", ret);
        }
    }

    ~Encoder() { release(); }

    void release() {
        if (format && format->pb) avio_closep(&format->pb);
        avformat_free_context(format);
        format = nullptr;
        avcodec_free_context(&codec);
        sws_freeContext(scaler);
        scaler = nullptr;
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

void open(Encoder& s, const std::string& path, int width, int height, int fps) {
    s.path = path;
    if (!movie::mp4SizeFits(width, height))
        throw std::runtime_error(path + ": cannot make a " + std::to_string(width) + " x " + std::to_string(height) +
                                 " movie (FFmpeg takes sides from 1 to " + std::to_string(movie::MAX_MOVIE_SIDE) +
                                 " in a square movie; see mp4_limits.hpp)");
    if (fps < 1 || fps > MAX_FPS)
        throw std::runtime_error(path + ": cannot make a movie at " + std::to_string(fps) +
                                 " frames a second (from 1 to " + std::to_string(MAX_FPS) + ")");
    s.width = width;
    s.height = height;
    s.videoWidth = videoSide(width);
    s.videoHeight = videoSide(height);
    // FFmpeg's own log lines would only repeat on standard error what the
    // errors raised here say, and x264 reports its statistics there.
    av_log_set_level(AV_LOG_QUIET);

    try {
        const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
        if (!encoder) throw std::runtime_error(path + ": FFmpeg's libavcodec has no libx264 encoder");
        const std::string url = "file:" + path;  // "file:" keeps a ':' in the name from naming a protocol
        int ret = avformat_alloc_output_context2(&s.format, nullptr, "mp4", url.c_str());
        if (ret < 0) s.fail("cannot make an MP4 file", ret);
        s.stream = avformat_new_stream(s.format, nullptr);
        s.codec = avcodec_alloc_context3(encoder);
        s.frame = av_frame_alloc();
        s.packet = av_packet_alloc();
        if (!s.stream || !s.codec || !s.frame || !s.packet) throw std::bad_alloc();

        s.codec->width = s.videoWidth;
        s.codec->height = s.videoHeight;
        s.codec->pix_fmt = AV_PIX_FMT_YUV420P;
        s.codec->time_base = AVRational{1, fps};
        s.codec->framerate = AVRational{fps, 1};
        s.codec->gop_size = KEY_FRAME_SECONDS * fps;
        s.codec->color_range = AVCOL_RANGE_MPEG;
        s.codec->colorspace = AVCOL_SPC_BT709;
        s.codec->color_primaries = AVCOL_PRI_BT709;
        s.codec->color_trc = AVCOL_TRC_IEC61966_2_1;  // the pictures are sRGB
        s.codec->sample_aspect_ratio = AVRational{1, 1};
        if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(s.codec->priv_data, "preset", X264_PRESET, 0);
        av_opt_set(s.codec->priv_data, "crf", X264_CRF, 0);
        av_opt_set(s.codec->priv_data, "x264-params", X264_PARAMS, 0);
        s.codec->thread_count = ENCODER_THREADS;
        ret = avcodec_open2(s.codec, encoder, nullptr);
        if (ret < 0) s.fail("cannot start the H.264 encoder", ret);
        ret = avcodec_parameters_from_context(s.stream->codecpar, s.codec);
        if (ret < 0) s.fail("cannot make an MP4 file", ret);
        s.stream->time_base = s.codec->time_base;
        s.stream->avg_frame_rate = s.codec->framerate;
        s.stream->r_frame_rate = s.codec->framerate;
        s.stream->sample_aspect_ratio = s.codec->sample_aspect_ratio;

        ret = avio_open(&s.format->pb, url.c_str(), AVIO_FLAG_WRITE);
        if (ret < 0) s.fail("cannot write the movie", ret);
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "+faststart", 0);
        ret = avformat_write_header(s.format, &options);
        av_dict_free(&options);
        if (ret < 0) s.fail("cannot write the movie", ret);

        s.frame->format = s.codec->pix_fmt;
        s.frame->width = s.videoWidth;
        s.frame->height = s.videoHeight;
        s.frame->color_range = s.codec->color_range;
        s.frame->colorspace = s.codec->colorspace;
        ret = av_frame_get_buffer(s.frame, 0);
        if (ret < 0) s.fail("cannot make a frame", ret);
        // Same size: the scaler only converts RGB to YUV and halves the
        // chroma, taking both columns of each pair into account.
        s.scaler = sws_getContext(s.videoWidth, s.videoHeight, AV_PIX_FMT_RGB24, s.videoWidth, s.videoHeight,
                                  AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP,
                                  nullptr, nullptr, nullptr);
        if (!s.scaler) throw std::runtime_error(path + ": cannot convert RGB pictures to YUV");
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(s.scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        if (s.videoWidth != width || s.videoHeight != height)
            s.padded.resize(static_cast<std::size_t>(s.videoWidth) * s.videoHeight * 3);
    } catch (...) {
        s.release();
        throw;
    }
}

void addFrame(Encoder& s, const std::uint8_t* rgb) {
    if (s.failed || s.finished) throw std::runtime_error(s.path + ": the movie has already failed or ended");
    const std::uint8_t* picture = rgb;
    if (!s.padded.empty()) {
        const std::size_t in = static_cast<std::size_t>(s.width) * 3, out = static_cast<std::size_t>(s.videoWidth) * 3;
        for (int y = 0; y < s.videoHeight; ++y) {
            std::uint8_t* row = s.padded.data() + out * static_cast<std::size_t>(y);
            std::memcpy(row, rgb + in * static_cast<std::size_t>(std::min(y, s.height - 1)), in);
            if (out > in) std::memcpy(row + in, row + in - 3, 3);
        }
        picture = s.padded.data();
    }
    int ret = av_frame_make_writable(s.frame);
    if (ret < 0) s.fail("cannot make a frame", ret);
    const std::uint8_t* planes[1] = {picture};
    const int strides[1] = {s.videoWidth * 3};
    sws_scale(s.scaler, planes, strides, 0, s.videoHeight, s.frame->data, s.frame->linesize);
    s.frame->pts = s.frames;
    s.encode(s.frame);
    ++s.frames;
}

void finish(Encoder& s) {
    if (s.failed || s.finished) throw std::runtime_error(s.path + ": the movie has already failed or ended");
    if (s.frames == 0) {
        s.failed = true;
        throw std::runtime_error(s.path + ": a movie needs at least one frame");
    }
    s.encode(nullptr);
    int ret = av_write_trailer(s.format);
    if (ret < 0) s.fail("cannot write the movie", ret);
    // Closing does not report a failed last write; flushing first does.
    avio_flush(s.format->pb);
    if (s.format->pb->error < 0) s.fail("cannot write the movie", s.format->pb->error);
    ret = avio_closep(&s.format->pb);
    if (ret < 0) s.fail("cannot write the movie", ret);
    s.finished = true;
}

// Runs `step`, turning what it throws into a message in `error`.
template <class Step>
bool guarded(Step step, char* error, std::size_t errorSize) {
    std::string message;
    try {
        step();
        return true;
    } catch (const std::bad_alloc&) {
        message = "out of memory";
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown failure";
    }
    if (error && errorSize > 0) {
        const std::size_t n = std::min(message.size(), errorSize - 1);
        std::memcpy(error, message.data(), n);
        error[n] = '\0';
    }
    return false;
}

}  // namespace

struct QuorvaneMp4 {
    Encoder encoder;
};

extern "C" {

QuorvaneMp4* quorvane_mp4_open(const char* path, int width, int height, int fps, char* error, size_t errorSize) {
    std::unique_ptr<QuorvaneMp4> movie;
    const bool ok = guarded(
        [&] {
            movie = std::make_unique<QuorvaneMp4>();
            open(movie->encoder, path, width, height, fps);
        },
        error, errorSize);
    return ok ? movie.release() : nullptr;
}

int quorvane_mp4_add_frame(QuorvaneMp4* movie, const unsigned char* rgb, char* error, size_t errorSize) {
    return guarded([&] { addFrame(movie->encoder, rgb); }, error, errorSize) ? 1 : 0;
}

int quorvane_mp4_finish(QuorvaneMp4* movie, char* error, size_t errorSize) {
    return guarded([&] { finish(movie->encoder); }, error, errorSize) ? 1 : 0;
}

void quorvane_mp4_close(QuorvaneMp4* movie) {
    delete movie;
}

}  // extern "C"
