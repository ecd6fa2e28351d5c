/*
 * Turns a loop request into a checked movie::LoopSpec and renders it to the request's path.
 */
#include "loop_export.hpp"

#include <stdexcept>

#include "poster_export.hpp"

namespace quorvane {

movie::LoopSpec loopSpec(const LoopRequest& r) {
    if (r.path.empty()) throw std::runtime_error("the file name is empty");
    movie::LoopSpec spec;
    spec.view = image_util::View(r.view, r.side, r.style);
    spec.kind = r.kind;
    spec.frames = r.frames;
    spec.fps = r.fps;
    movie::checkLoop(spec, movie::loopFormatOf(r.path));
    return spec;
}

void writeLoopRequest(const LoopRequest& r, const image_util::Progress& progress) {
    movie::LoopSpec spec;
    // The spec is built and checked before writeLoop is called, so a refused request never reaches
    // the rendering.
    checkFor(r.path, "a loop", [&] { spec = loopSpec(r); });
    movie::writeLoop(r.path, spec, progress, r.replace);
}

}  // namespace quorvane
