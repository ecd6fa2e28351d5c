#include "kept_library.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "png_file.hpp"
#include "random.hpp"
#include "replace_file.hpp"
#include "supersample.hpp"
#include "view_list.hpp"

namespace image_util {

std::string keptListPath(const std::string& folder) { return folder + "/" + KEPT_LIST_NAME; }

KeptLibrary::KeptLibrary(std::string folder) : folder_(std::move(folder)) {}

std::string KeptLibrary::load() {
    views_.clear();
    const std::string list = listPath();
    std::error_code error;
    if (!std::filesystem::exists(list, error)) {
        if (error) throw std::runtime_error(list + ": cannot look for it (" + error.message() + ")");
        return {};
    }
    try {
        views_ = readViewList(list);
        return {};
    } catch (const FileError& e) {
        // A list that exists but cannot be opened is not damaged: it stays
        // where it is, and the error is the caller's to report.
        if (e.fault() == FileFault::CannotOpen) throw;
        const std::string damage = e.what();
        const std::string aside = setAsideDamaged(list);
        return damage + "; kept aside as " + aside + ", the kept library starts empty";
    }
}

bool KeptLibrary::contains(const SeedView& view) const {
    return std::find(views_.begin(), views_.end(), view) != views_.end();
}

std::string KeptLibrary::thumbnailPath(const SeedView& view) const {
    return folder_ + "/" + viewText(view) + ".png";
}

bool KeptLibrary::keep(const SeedView& view) {
    if (contains(view)) return false;
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) throw std::runtime_error(folder_ + ": cannot make the folder (" + error.message() + ")");
    const std::string thumbnail = thumbnailPath(view);
    writeThumbnail(thumbnail, view);
    std::vector<SeedView> kept = views_;
    kept.push_back(view);
    try {
        writeViewList(listPath(), kept);
    } catch (...) {
        std::filesystem::remove(thumbnail, error);
        throw;
    }
    views_ = std::move(kept);
    return true;
}

bool KeptLibrary::remove(const SeedView& view) {
    std::vector<SeedView> kept = views_;
    const auto found = std::find(kept.begin(), kept.end(), view);
    if (found == kept.end()) return false;
    kept.erase(found);
    writeViewList(listPath(), kept);
    views_ = std::move(kept);
    std::error_code ignored;
    std::filesystem::remove(thumbnailPath(view), ignored);
    return true;
}

void writeThumbnail(const std::string& path, const SeedView& view) {
    Mt19937 rng;
    writeReplacing(path, [&](const std::string& where) {
        writePngBands(where, THUMBNAIL_SIZE, THUMBNAIL_SIZE,
                      viewBands(view, THUMBNAIL_SIZE, {}, rng), viewTexts(View{view, THUMBNAIL_SIZE, {}}));
    });
}

}  // namespace image_util
