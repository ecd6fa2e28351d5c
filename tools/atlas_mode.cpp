// The atlas of seeds: a range of seeds judged into a CSV file in a folder,
// with thumbnails when asked.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "atlas.hpp"
#include "mode_support.hpp"
#include "modes.hpp"
#include "replace_file.hpp"

namespace render_cli {

using namespace image_util;

// Everything that can fail runs inside the work given to reported, so a folder that cannot be made
// ends as a message and status 1.
int makeAtlas(const ToolRequest& args) {
    const AtlasArguments& a = args.atlas;
    const std::filesystem::path dir(args.output);
    const std::string csv = (dir / atlasFileName(a.range)).string();
    const std::string thumbs = (dir / "thumbs").string();
    catchInterrupts();
    ProgressLine progress(csv, "seeds");
    return reported(progress, "the thumbnails made so far stay, " + csv + " is left as it was", "the atlas", [&] {
        // Without thumbnails the second entry repeats the output folder; that does no harm, since
        // create_directories reports no error for a folder that exists.
        for (const std::string& folder : {args.output, a.thumbs > 0 ? thumbs : args.output}) {
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            if (error) throw std::runtime_error(folder + ": cannot make the folder (" + error.message() + ")");
            removeLeftovers(folder);
        }
        // Only the CSV goes through writeReplacing. writeAtlas is given the thumbnail folder
        // itself, so an interrupted run can leave thumbnails there.
        writeReplacing(csv, [&](const std::string& where) {
            writeAtlas(where, a.range, a.thumbs, thumbs,
                       [&](long long done, long long total) { return progress(done, total); });
        });
    });
}

}  // namespace render_cli
