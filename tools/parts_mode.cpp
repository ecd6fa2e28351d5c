// A giant picture in parts: one part of it into a part file, or the part
// files of a folder joined into the PNG file one process writes.
#include <string>

#include "mode_support.hpp"
#include "modes.hpp"
#include "picture_parts.hpp"
#include "random.hpp"
#include "replace_file.hpp"

namespace render_cli {

using namespace image_util;

int makeOrJoinPart(const ToolRequest& args) {
    catchInterrupts();
    const View& v = args.view;
    if (!args.joinParts.empty()) {
        ProgressLine progress(args.output, "parts");
        return reported(progress, args.output + " is left as it was", "joining the parts", [&] {
            removeLeftoversBeside(args.output);
            writeReplacing(args.output, [&](const std::string& where) {
                joinPictureParts(args.joinParts, where,
                                 [&](long long done, long long total) { return progress(done, total); });
            });
        });
    }
    warnAboutWindow(v.window);
    ProgressLine progress(args.output);
    Mt19937 rng;
    const std::string size = std::to_string(v.size);
    return reported(progress, args.output + " is left as it was", "a part of a " + size + " x " + size + " picture",
                    [&] {
                        removeLeftoversBeside(args.output);
                        writeReplacing(args.output, [&](const std::string& where) {
                            writePicturePart(where, v, *args.part, rng,
                                             [&](long long done, long long total) { return progress(done, total); });
                        });
                    });
}

}  // namespace render_cli
