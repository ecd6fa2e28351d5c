#include "kept_library.hpp"
#include "breeding.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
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

namespace {

// Why `kept` cannot be written as the list at `list`: empty when it can.
// The limits are those a list is read with: a list written past them
// would be refused at the next start.
std::string overLimit(const std::string& list, const std::vector<SeedView>& kept) {
    if (kept.size() > MAX_LISTED_VIEWS)
        return list + ": holds " + std::to_string(MAX_LISTED_VIEWS) + " views, the most a kept library holds";
    if (viewListText(kept).size() > MAX_VIEW_LIST_BYTES)
        return list + ": would be larger than " + std::to_string(MAX_VIEW_LIST_BYTES) +
               " bytes, the most a kept library's list holds";
    return {};
}

// Puts the file at `from` at `to`, unless anything is at `to`: true when
// it did. A hard link never replaces anything; where the file system has
// none, a rename after a look.
bool moveUnlessTaken(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST || errno == ENOENT) return false;
    struct stat there {};
    if (::lstat(to.c_str(), &there) == 0) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Set-aside thumbnails are counted far from the counts of the writes'
// own temporary names, which take the same form.
constexpr unsigned FIRST_ASIDE = 1u << 30;

}  // namespace

void discardRemoved(const RemovedView& removed) {
    if (!removed.thumbnailAside.empty()) ::unlink(removed.thumbnailAside.c_str());
}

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
    std::string name = keptFileStem(view);
    // A file's name holds at most 255 bytes: a view whose palette's colours
    // would make it longer names them by the FNV-1a hash of its text.
    if (name.size() + 4 > 255 && !view.palette.empty()) {
        SeedView plain = view;
        plain.palette.clear();
        plain.cycle = 0;
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(name)));
        name = keptFileStem(plain) + ";palette-" + hash;
    }
    return folder_ + "/" + name + ".png";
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
    kept.push_back(view);
    if (const std::string why = overLimit(list, kept); !why.empty()) {
        kept.pop_back();
        views_ = std::move(kept);
        throw std::runtime_error(why + "; not kept: remove some first");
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

std::optional<RemovedView> KeptLibrary::removeRestorably(const SeedView& view) {
    report_.clear();
    std::vector<SeedView> kept = onDisk();
    const auto found = std::find(kept.begin(), kept.end(), view);
    if (found == kept.end()) {
        views_ = std::move(kept);
        return std::nullopt;
    }
    RemovedView removed{view, static_cast<std::size_t>(found - kept.begin()), std::nullopt, {}};
    if (found != kept.begin()) removed.after = *(found - 1);
    kept.erase(found);
    writeViewList(listPath(), kept);
    views_ = std::move(kept);
    const std::string thumbnail = thumbnailPath(view);
    struct stat there {};
    if (::lstat(thumbnail.c_str(), &there) != 0) return removed;  // none to set aside
    if (S_ISREG(there.st_mode)) {
        static std::atomic<unsigned> count{FIRST_ASIDE};
        for (int attempt = 0; attempt < 100 && removed.thumbnailAside.empty(); ++attempt) {
            const std::string aside = temporaryName(thumbnail, count++);
            if (moveUnlessTaken(thumbnail, aside)) removed.thumbnailAside = aside;
            if (::lstat(thumbnail.c_str(), &there) != 0) break;  // moved, or gone meanwhile
        }
    }
    // What cannot be set aside is removed, as remove() does.
    if (removed.thumbnailAside.empty()) {
        std::error_code ignored;
        std::filesystem::remove(thumbnail, ignored);
    }
    return removed;
}

bool KeptLibrary::restore(const RemovedView& removed) {
    report_.clear();
    std::vector<SeedView> kept = onDisk();
    if (std::find(kept.begin(), kept.end(), removed.view) != kept.end()) {
        views_ = std::move(kept);
        discardRemoved(removed);
        return false;
    }
    // After the view that stood before it; at the front when it was first.
    std::size_t at = std::min(removed.index, kept.size());
    if (removed.after) {
        const auto before = std::find(kept.begin(), kept.end(), *removed.after);
        if (before != kept.end()) at = static_cast<std::size_t>(before - kept.begin()) + 1;
    } else {
        at = 0;
    }
    const std::string list = listPath();
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(at), removed.view);
    if (const std::string why = overLimit(list, kept); !why.empty()) {
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(at));
        views_ = std::move(kept);
        throw std::runtime_error(why + "; not brought back: remove some first");
    }
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) throw std::runtime_error(folder_ + ": cannot make the folder (" + error.message() + ")");
    // The thumbnail first, then the list that names it. The one set aside
    // comes back; when it is gone, one is written anew. A file at the name
    // is left as it is, and a thumbnail that cannot be written loses
    // nothing: the list is the library.
    const std::string thumbnail = thumbnailPath(removed.view);
    const std::string& aside = removed.thumbnailAside;
    bool movedBack = !aside.empty() && moveUnlessTaken(aside, thumbnail);
    struct stat made {};
    bool written = false;
    struct stat there {};
    if (!movedBack && ::lstat(thumbnail.c_str(), &there) != 0) {
        try {
            writeThumbnail(thumbnail, removed.view);
            written = ::lstat(thumbnail.c_str(), &made) == 0;
        } catch (const std::runtime_error&) {
        }
    }
    try {
        writeViewList(list, kept);
    } catch (...) {
        // As it was: the thumbnail aside again, or the one written here
        // removed (only while the name still holds it).
        if (movedBack) moveUnlessTaken(thumbnail, aside);
        struct stat now {};
        if (written && ::lstat(thumbnail.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino)
            ::unlink(thumbnail.c_str());
        throw;
    }
    views_ = std::move(kept);
    discardRemoved(removed);  // when the name was taken, the aside is not needed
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
