#include "view_list.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "line_reader.hpp"
#include "replace_file.hpp"

namespace image_util {

namespace {

std::string reason(int error) { return std::strerror(error); }

const LineFormat VIEW_LIST_FORMAT{"a list of views", "views", MAX_VIEW_LIST_BYTES, MAX_LISTED_VIEWS};

}  // namespace

std::vector<SeedView> readViewList(const std::string& path) {
    std::vector<SeedView> views;
    for (const TextLine& line : readLines(path, VIEW_LIST_FORMAT)) {
        try {
            views.push_back(parseViewText(line.text));
        } catch (const std::runtime_error& e) {
            throw FileError(FileFault::Damaged, path + ": line " + std::to_string(line.number) + ": " + e.what());
        }
    }
    return views;
}

std::string viewListText(const std::vector<SeedView>& views) {
    std::string text;
    for (const SeedView& view : views) text += viewText(view) + "\n";
    return text;
}

void writeViewList(const std::string& path, const std::vector<SeedView>& views) {
    const std::string text = viewListText(views);
    writeReplacing(path, [&](const std::string& where) {
        std::ofstream out(where, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) throw std::runtime_error(where + ": cannot write it (" + reason(errno) + ")");
    });
}

std::string setAsideDamaged(const std::string& path) {
    const std::string aside = path + ".damaged";
    if (std::rename(path.c_str(), aside.c_str()) != 0)
        throw std::runtime_error(path + ": cannot move it aside to " + aside + " (" + reason(errno) + ")");
    return aside;
}

}  // namespace image_util
