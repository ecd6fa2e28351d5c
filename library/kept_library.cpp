#include "kept_library.hpp"

#include <sys/stat.h>
#include <unistd.h>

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

std::vector<SeedView> KeptLibrary::onDisk() {
    const std::string list = listPath();
    struct stat there {};
    if (::lstat(list.c_str(), &there) != 0) {
        if (errno == ENOENT) return {};
        throw std::runtime_error(list + ": cannot look for it (" + std::strerror(errno) + "); not written");
    }
    try {
        return readViewList(list);
    } catch (const FileError& e) {
        // What cannot be opened or read stays as it is, and is not written
        // over: its views may still be there.
        if (e.fault() == FileFault::CannotOpen || e.fault() == FileFault::CannotRead)
            throw std::runtime_error(std::string(e.what()) +
                                     "; not written: make it a readable file or move it away, then try again");
        std::string aside;
        try {
            aside = setAsideDamaged(list);
        } catch (const std::runtime_error& moving) {
            throw std::runtime_error(std::string(e.what()) + "; " + moving.what() +
                                     "; not written: move it away, then try again");
        }
        report_ = std::string(e.what()) + "; kept aside as " + aside;
        // Its views are in the copy; the list goes on from the ones read last.
        return views_;
    }
}

bool KeptLibrary::keep(const SeedView& view) {
    report_.clear();
    std::vector<SeedView> kept = onDisk();
    if (std::find(kept.begin(), kept.end(), view) != kept.end()) {
        views_ = std::move(kept);
        return false;
    }
    const std::string list = listPath();
    // The limits are those a list is read with: a list written past them
    // would be refused at the next start.
    if (kept.size() >= MAX_LISTED_VIEWS) {
        views_ = std::move(kept);
        throw std::runtime_error(list + ": holds " + std::to_string(MAX_LISTED_VIEWS) +
                                 " views, the most a kept library holds; not kept: remove some first");
    }
    kept.push_back(view);
    if (viewListText(kept).size() > MAX_VIEW_LIST_BYTES) {
        kept.pop_back();
        views_ = std::move(kept);
        throw std::runtime_error(list + ": would be larger than " + std::to_string(MAX_VIEW_LIST_BYTES) +
                                 " bytes, the most a kept library's list holds; not kept: remove some first");
    }
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) throw std::runtime_error(folder_ + ": cannot make the folder (" + error.message() + ")");
    const std::string thumbnail = thumbnailPath(view);
    try {
        writeThumbnail(thumbnail, view);
    } catch (const std::runtime_error& e) {
        struct stat there {};
        if (::lstat(thumbnail.c_str(), &there) == 0)
            throw std::runtime_error(std::string(e.what()) + "; not kept: move that file away, then keep again");
        throw;
    }
    // Only the file made here is removed again: the name may have been
    // taken by another file meanwhile.
    struct stat made {};
    const bool madeSeen = ::lstat(thumbnail.c_str(), &made) == 0;
    try {
        writeViewList(list, kept);
    } catch (...) {
        struct stat now {};
        if (madeSeen && ::lstat(thumbnail.c_str(), &now) == 0 && now.st_dev == made.st_dev &&
            now.st_ino == made.st_ino)
            ::unlink(thumbnail.c_str());
        throw;
    }
    views_ = std::move(kept);
    return true;
}

bool KeptLibrary::remove(const SeedView& view) {
    report_.clear();
    std::vector<SeedView> kept = onDisk();
    const auto found = std::find(kept.begin(), kept.end(), view);
    if (found == kept.end()) {
        views_ = std::move(kept);
        return false;
    }
    kept.erase(found);
    writeViewList(listPath(), kept);
    views_ = std::move(kept);
    std::error_code ignored;
    std::filesystem::remove(thumbnailPath(view), ignored);
    return true;
}

void writeThumbnail(const std::string& path, const SeedView& view) {
    Mt19937 rng;
    writeNew(path, [&](const std::string& where) {
        writePngBands(where, THUMBNAIL_SIZE, THUMBNAIL_SIZE,
                      viewBands(view, THUMBNAIL_SIZE, {}, rng), viewTexts(View{view, THUMBNAIL_SIZE, {}}));
    });
}

}  // namespace image_util
