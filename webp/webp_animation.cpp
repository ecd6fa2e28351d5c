#include "webp_animation.hpp"

#include <webp/encode.h>
#include <webp/mux.h>

#include <stdexcept>
#include <string>

namespace webp {

// How hard libwebp's lossless coder works (method 0 fastest to 6
// smallest, and the effort within it). Measured on 800 x 800 loops
// (bench/loop_bench.cpp): method 1 at effort 25 is about twice as fast as
// method 0 (whose poorer first guesses cost more in the later stages) and
// three times as fast as method 4 at 75, with files within 5 % of the
// latter's.
constexpr int WEBP_METHOD = 1;
constexpr float WEBP_EFFORT = 25;

struct WebpAnimation::State {
    WebPAnimEncoder* encoder = nullptr;
    WebPConfig config;
    ~State() {
        if (encoder) WebPAnimEncoderDelete(encoder);
    }
};

namespace {

int timestamp(int k, int fps) { return static_cast<int>(static_cast<long long>(k) * 1000 / fps); }

}  // namespace

WebpAnimation::WebpAnimation(image_util::ByteOutput& out, int width, int height, int fps)
    : out_(out), state_(std::make_unique<State>()), width_(width), height_(height), fps_(fps) {
    if (width < 1 || height < 1 || width > MAX_WEBP_SIDE || height > MAX_WEBP_SIDE)
        throw std::runtime_error(out.name() + ": a WebP picture is 1 to " + std::to_string(MAX_WEBP_SIDE) +
                                 " pixels a side, not " + std::to_string(width) + " x " + std::to_string(height));
    if (fps < 1 || fps > 240)
        throw std::runtime_error(out.name() + ": a rate of " + std::to_string(fps) +
                                 " frames a second (from 1 to 240)");
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&state_->config))
        throw std::runtime_error(out.name() + ": libwebp's version does not match its headers");
    options.anim_params.loop_count = 0;  // for ever
    options.anim_params.bgcolor = 0xFF000000;
    options.allow_mixed = 0;  // every frame lossless
    state_->config.lossless = 1;
    state_->config.exact = 1;
    state_->config.method = WEBP_METHOD;
    state_->config.quality = WEBP_EFFORT;
    state_->encoder = WebPAnimEncoderNew(width, height, &options);
    if (!state_->encoder) throw std::runtime_error(out.name() + ": libwebp cannot start an animation (out of memory)");
}

WebpAnimation::~WebpAnimation() = default;

void WebpAnimation::addFrame(const std::uint8_t* rgb) {
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw std::runtime_error(out_.name() + ": libwebp cannot make a picture");
    picture.use_argb = 1;
    picture.width = width_;
    picture.height = height_;
    struct Free {
        WebPPicture* p;
        ~Free() { WebPPictureFree(p); }
    } free{&picture};
    if (!WebPPictureImportRGB(&picture, rgb, width_ * 3))
        throw std::runtime_error(out_.name() + ": libwebp cannot take the frame (out of memory)");
    if (!WebPAnimEncoderAdd(state_->encoder, &picture, timestamp(frames_, fps_), &state_->config))
        throw std::runtime_error(out_.name() + ": libwebp cannot encode frame " + std::to_string(frames_) + " (" +
                                 WebPAnimEncoderGetError(state_->encoder) + ")");
    ++frames_;
}

void WebpAnimation::finish() {
    if (frames_ == 0) throw std::runtime_error(out_.name() + ": an animation without frames");
    // The end: the last frame's duration is up to here.
    if (!WebPAnimEncoderAdd(state_->encoder, nullptr, timestamp(frames_, fps_), nullptr))
        throw std::runtime_error(out_.name() + ": libwebp cannot end the animation (" +
                                 WebPAnimEncoderGetError(state_->encoder) + ")");
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAssemble(state_->encoder, &data))
        throw std::runtime_error(out_.name() + ": libwebp cannot assemble the animation (" +
                                 WebPAnimEncoderGetError(state_->encoder) + ")");
    struct Clear {
        WebPData* d;
        ~Clear() { WebPDataClear(d); }
    } clear{&data};
    out_.write(data.bytes, data.size);
}

}  // namespace webp
