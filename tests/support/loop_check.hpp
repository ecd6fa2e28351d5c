// Reading loops back for the tests: animated PNG files by their chunks,
// each frame's data put into a PNG of its own and decoded by libpng (which
// Debian builds without APNG support), and animated WebP files by libwebp's
// animation decoder.
#pragma once

#include <png.h>
#include <webp/demux.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "picture.hpp"
#include "png_chunks.hpp"

namespace loop_check {

using image_util::Picture;

// Reads animated pictures back into plain RGB frames so that tests can compare them with what was
// encoded. For PNG, one pass over the chunks checks their structure and gathers the compressed
// data per frame; only after the end chunk has been seen is that data wrapped into small still PNG
// files and decoded by libpng. For WebP, libwebp walks the animation and hands over whole
// canvases, which are copied out one by one. Broken input is reported by throwing
// std::runtime_error.
struct ApngFrame {
    std::uint32_t width = 0, height = 0, x = 0, y = 0;
    std::uint16_t delayNum = 0, delayDen = 0;
    // APNG defines dispose values 0 to 2 and blend values 0 and 1, so 255 cannot be mistaken for a
    // value that was read.
    std::uint8_t dispose = 255, blend = 255;
    bool fromIdat = false;  // its data is the file's IDAT (the default picture)
    Picture picture;
};

struct Apng {
    std::uint32_t width = 0, height = 0;
    // A plays count of 0 means endless looping in APNG.
    std::uint32_t frames = 0, plays = 0;  // acTL
    std::vector<image_util::PngText> texts;
    std::vector<ApngFrame> decoded;
    Picture still;  // the IDAT picture, as a program without APNG shows it
};

// Does no bounds check of its own: four bytes must be there from `at` on.
inline std::uint32_t be32(const std::string& s, std::size_t at) {
    return image_util::get32(reinterpret_cast<const unsigned char*>(s.data() + at));
}

// A whole PNG file of `ihdr` and one IDAT of `data`.
inline Picture decodeStill(const std::string& ihdr, const std::string& data) {
    std::vector<std::uint8_t> file(image_util::PNG_SIGNATURE, image_util::PNG_SIGNATURE + 8);
    image_util::appendChunk(file, "IHDR", reinterpret_cast<const std::uint8_t*>(ihdr.data()), ihdr.size());
    image_util::appendChunk(file, "IDAT", reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    image_util::appendChunk(file, "IEND", nullptr, 0);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        throw std::runtime_error(std::string("libpng: ") + image.message);
    // Set after the header is read, since that fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it: a 3 x 2 picture needs 18 bytes as RGB.
    image.format = PNG_FORMAT_RGB;
    Picture p{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr))
        throw std::runtime_error(std::string("libpng: ") + image.message);
    return p;
}

// Reads an animated PNG: checks every chunk's CRC, the order (acTL before
// the first IDAT, an fcTL before each frame's data), and that the sequence
// numbers of fcTL and fdAT count up from 0 without a gap.
inline Apng readApng(const std::string& bytes) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), image_util::PNG_SIGNATURE, 8) != 0)
        throw std::runtime_error("no PNG signature");
    Apng a;
    std::string ihdr, idat;
    // Grows in step with a.decoded, so data.back() belongs to the latest fcTL.
    std::vector<std::string> data;  // per frame
    std::uint32_t sequence = 0;
    bool sawIdat = false, sawActl = false, ended = false;
    for (std::size_t at = 8; at < bytes.size();) {
        // A chunk has 12 bytes around its body: length, type and CRC, four each.
        if (at + 12 > bytes.size()) throw std::runtime_error("truncated chunk");
        const std::uint32_t n = be32(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        if (at + 12 + n > bytes.size()) throw std::runtime_error("truncated " + type);
        const std::string body = bytes.substr(at + 8, n);
        const std::uint32_t crc = be32(bytes, at + 8 + n);
        // The CRC covers type and body but not the length, hence the start at at + 4 and the n + 4
        // bytes.
        if (crc != image_util::chunkCrc(reinterpret_cast<const std::uint8_t*>(bytes.data() + at + 4), n + 4))
            throw std::runtime_error("bad CRC in " + type);
        // Moves on before the type is looked at. An IHDR at 8 with its 13 bytes of body puts the
        // next chunk at 33.
        at += 12 + n;
        if (ended) throw std::runtime_error("chunk " + type + " after IEND");
        if (type == "IHDR") {
            ihdr = body;
            a.width = be32(body, 0);
            a.height = be32(body, 4);
        } else if (type == "tEXt") {
            const std::size_t zero = body.find('\0');
            a.texts.push_back({body.substr(0, zero), body.substr(zero + 1)});
        } else if (type == "acTL") {
            if (sawIdat) throw std::runtime_error("acTL after IDAT");
            sawActl = true;
            a.frames = be32(body, 0);
            a.plays = be32(body, 4);
        } else if (type == "fcTL") {
            // fcTL and fdAT share one counter: fcTL 0, IDAT, fcTL 1, fdAT 2, fcTL 3 passes.
            if (be32(body, 0) != sequence++) throw std::runtime_error("fcTL out of sequence");
            ApngFrame f;
            f.width = be32(body, 4);
            f.height = be32(body, 8);
            f.x = be32(body, 12);
            f.y = be32(body, 16);
            // Big-endian; the casts keep a signed char from spreading its sign into the high bits.
            // Bytes 1 and 44 give 300.
            f.delayNum = static_cast<std::uint16_t>(std::uint8_t(body[20]) << 8 | std::uint8_t(body[21]));
            f.delayDen = static_cast<std::uint16_t>(std::uint8_t(body[22]) << 8 | std::uint8_t(body[23]));
            f.dispose = std::uint8_t(body[24]);
            f.blend = std::uint8_t(body[25]);
            // An fcTL ahead of the first IDAT makes the default picture a frame too; without one,
            // IDAT only feeds `still`.
            f.fromIdat = !sawIdat;
            a.decoded.push_back(std::move(f));
            data.emplace_back();
        } else if (type == "IDAT") {
            if (!sawActl) throw std::runtime_error("IDAT before acTL");
            sawIdat = true;
            // One compressed stream may be split over several IDAT chunks, so the bodies are
            // joined and decoded after the loop.
            idat += body;
            if (!a.decoded.empty() && a.decoded.back().fromIdat) data.back() += body;
        } else if (type == "fdAT") {
            if (a.decoded.empty() || a.decoded.back().fromIdat) throw std::runtime_error("fdAT without its fcTL");
            if (be32(body, 0) != sequence++) throw std::runtime_error("fdAT out of sequence");
            // Past the sequence number, an fdAT body is what an IDAT would hold.
            data.back() += body.substr(4);
        } else if (type == "IEND") {
            ended = true;
        }
    }
    if (!ended) throw std::runtime_error("no IEND");
    a.still = decodeStill(ihdr, idat);
    // Frames are decoded under the file's own IHDR, so their data must have the canvas's size,
    // whatever their fcTL says.
    for (std::size_t i = 0; i < a.decoded.size(); ++i) a.decoded[i].picture = decodeStill(ihdr, data[i]);
    return a;
}

struct Webp {
    int width = 0, height = 0;
    // A loop count of 0 means endless in WebP.
    std::uint32_t frames = 0, loops = 1;
    std::vector<Picture> pictures;  // every frame, RGB
    std::vector<int> timestamps;    // each frame's end, in milliseconds
};

inline Webp readWebp(const std::string& bytes) {
    WebPAnimDecoderOptions options;
    // Fails when the library's ABI does not match the header compiled against.
    if (!WebPAnimDecoderOptionsInit(&options)) throw std::runtime_error("libwebp version");
    options.color_mode = MODE_RGBA;
    // Points into `bytes` without copying; `bytes` outlives the decoder here.
    WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder) throw std::runtime_error("libwebp cannot read the animation");
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    Webp w;
    w.width = static_cast<int>(info.canvas_width);
    w.height = static_cast<int>(info.canvas_height);
    w.frames = info.frame_count;
    w.loops = info.loop_count;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        std::uint8_t* rgba = nullptr;
        int timestamp = 0;
        // The buffer belongs to the decoder and is overwritten by the next call, so the pixels are
        // copied out below and it is not freed.
        if (!WebPAnimDecoderGetNext(decoder, &rgba, &timestamp)) {
            WebPAnimDecoderDelete(decoder);
            throw std::runtime_error("libwebp cannot decode a frame");
        }
        Picture p{w.width, w.height, std::vector<std::uint8_t>(std::size_t(w.width) * w.height * 3)};
        for (std::size_t i = 0; i < std::size_t(w.width) * w.height; ++i) {
            // Alpha is dropped below, which loses nothing only when the pixel is opaque.
            if (rgba[4 * i + 3] != 255) {
                WebPAnimDecoderDelete(decoder);
                throw std::runtime_error("a pixel that is not opaque");
            }
            // Pixel 2 goes from bytes 8 to 10 of the RGBA buffer to bytes 6 to 8 of the RGB one.
            std::memcpy(&p.rgb[3 * i], &rgba[4 * i], 3);
        }
        w.pictures.push_back(std::move(p));
        // Ends, not durations: 100 then 250 means the second frame lasts 150 ms.
        w.timestamps.push_back(timestamp);
    }
    WebPAnimDecoderDelete(decoder);
    return w;
}

}  // namespace loop_check
