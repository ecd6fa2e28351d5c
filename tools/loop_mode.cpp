// A seamless loop (loop.hpp) into an MP4, WebP or animated PNG file, or
// one frame of it as a still PNG.
#include <string>

#include "loop.hpp"
#include "mode_support.hpp"
#include "modes.hpp"
#include "progress.hpp"

namespace render_cli {

int makeLoop(const ToolRequest& args) {
    const LoopArguments& loop = args.loop;
    const movie::LoopSpec spec = loop.spec(args.view);
    warnAboutWindow(args.view.window);
    catchInterrupts();
    ProgressLine progress(args.output, loop.frame ? "rows" : "frames");
    const image_util::Progress tell = [&](long long done, long long total) { return progress(done, total); };
    return reported(progress, args.output + " is left as it was",
                    "a " + std::to_string(args.view.width()) + " x " + std::to_string(args.view.rows()) + " loop",
                    [&] {
                        removeLeftoversBeside(args.output);
                        if (loop.frame)
                            movie::writeLoopFrame(args.output, spec, *loop.frame, tell);
                        else
                            movie::writeLoop(args.output, spec, tell);
                    });
}

}  // namespace render_cli
