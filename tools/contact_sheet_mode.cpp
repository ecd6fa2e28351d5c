// A contact sheet of a kept library or of a list of view texts. A folder
// is a kept library (its kept.txt is read), anything else a list of view
// texts; either cannot be read: status 2, as a bad argument.
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "contact_sheet.hpp"
#include "kept_library.hpp"
#include "mode_support.hpp"
#include "modes.hpp"
#include "view_list.hpp"
#include "view_texts.hpp"

namespace render_cli {

using namespace image_util;

int makeContactSheet(const ToolRequest& args) {
    const SheetArguments& s = args.sheet;
    std::vector<SeedView> views;
    try {
        std::error_code error;
        views = readViewList(std::filesystem::is_directory(s.source, error) ? keptListPath(s.source) : s.source);
        contactSheetLayout(views, s.cellSize, s.columns);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, e.what());
        return 2;
    }
    catchInterrupts();
    ProgressLine progress(args.output);
    return reported(progress, args.output + " is left as it was", "the contact sheet", [&] {
        removeLeftoversBeside(args.output);
        writeContactSheet(args.output, views, s.cellSize, s.columns,
                          [&](long long done, long long total) { return progress(done, total); });
    });
}

}  // namespace render_cli
