// Decoding MP4 files back for the tests, and comparing their frames with
// the pictures they were made from.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "render.hpp"

namespace mp4_check {

using image_util::Picture;

// What a movie holds, decoded.
struct Decoded {
    int frames = 0;
    int width = 0, height = 0;
    AVRational rate{0, 1};
    AVColorSpace colorSpace = AVCOL_SPC_UNSPECIFIED;
    AVColorRange colorRange = AVCOL_RANGE_UNSPECIFIED;
    std::string codec;
    std::vector<Picture> pictures;               // every frame, as 8-bit RGB
    std::vector<std::vector<std::uint8_t>> lumas;  // every frame's Y plane, width x height
};

inline Decoded decodeMp4(const std::string& path) {
    Decoded d;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + path);
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&format);
        throw std::runtime_error("no video in " + path);
    }
    const AVStream* stream = format->streams[index];
    d.rate = stream->r_frame_rate;
    d.colorSpace = stream->codecpar->color_space;
    d.colorRange = stream->codecpar->color_range;
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    d.codec = decoder->name;
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, stream->codecpar);
    avcodec_open2(codec, decoder, nullptr);
    d.width = codec->width;
    d.height = codec->height;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto receive = [&] {
        while (avcodec_receive_frame(codec, frame) == 0) {
            ++d.frames;
            std::vector<std::uint8_t> luma(std::size_t(frame->width) * frame->height);
            for (int y = 0; y < frame->height; ++y)
                std::memcpy(luma.data() + std::size_t(y) * frame->width, frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0],
                            std::size_t(frame->width));
            d.lumas.push_back(std::move(luma));
            // Back to RGB by the BT.709 limited-range matrix the file is tagged with.
            SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                             frame->width, frame->height, AV_PIX_FMT_RGB24,
                                             SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
            const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
            sws_setColorspaceDetails(sws, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
            Picture p{frame->width, frame->height, std::vector<std::uint8_t>(std::size_t(frame->width) * frame->height * 3)};
            std::uint8_t* planes[1] = {p.rgb.data()};
            const int strides[1] = {frame->width * 3};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
            sws_freeContext(sws);
            d.pictures.push_back(std::move(p));
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        receive();
    }
    avcodec_send_packet(codec, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return d;
}

// Peak signal-to-noise ratio of the top left `size` x `size` of `decoded`
// against `expected` (size x size), in dB.
inline double psnr(const Picture& decoded, const Picture& expected) {
    double squares = 0;
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width * 3; ++x) {
            const double d = double(decoded.rgb[std::size_t(y) * decoded.width * 3 + x]) -
                             expected.rgb[std::size_t(y) * expected.width * 3 + x];
            squares += d * d;
        }
    const double mse = squares / (double(expected.width) * expected.height * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The same for luma alone: the decoded Y plane against the limited-range
// BT.709 luma of `expected`, which is what the encoder was given before
// its losses. Chroma is left out: halving it (4:2:0) alone costs the
// finest of these pictures' colour detail several dB of RGB PSNR,
// whatever the encoder.
inline double lumaPsnr(const std::vector<std::uint8_t>& decoded, int decodedWidth, const Picture& expected) {
    double squares = 0;
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x) {
            const std::uint8_t* p = &expected.rgb[(std::size_t(y) * expected.width + x) * 3];
            const double want = 16 + 219 * (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255;
            const double d = decoded[std::size_t(y) * decodedWidth + x] - want;
            squares += d * d;
        }
    const double mse = squares / (double(expected.width) * expected.height);
    return mse < 1e-10 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace mp4_check
