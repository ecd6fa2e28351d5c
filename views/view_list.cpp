/*
 * Keeps views in a text file, one to a line, and moves a file out of the way under a free name.
 * Reading passes each line from readLines to parseViewText; writing builds the whole text first
 * and hands writeReplacingFile a function that fills the file it names.
 */
#include "view_list.hpp"

#include <fcntl.h>
#include <sys/stat.h>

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
        // Only parseViewText's errors are reworded here; those of readLines pass through
        // unchanged. One bad line drops the views read before it.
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
    writeReplacingFile(path, [&](const std::string& where) {
        std::ofstream out(where, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Buffered bytes may fail only when they reach the system, so the stream is flushed before
        // it is tested.
        out.flush();
        if (!out) throw std::runtime_error(where + ": cannot write it (" + reason(errno) + ")");
    });
}

std::string setAsideDamaged(const std::string& path) {
    // Never over an earlier copy: that one holds views too. renameat2 with
    // RENAME_NOREPLACE fails on any name taken, even one taken meanwhile.
    for (int k = 1; k <= MAX_SET_ASIDE; ++k) {
        // The first try is ".damaged", the second ".damaged-2", the last ".damaged-1000".
        std::string aside = path + ".damaged";
        if (k > 1) aside.append("-").append(std::to_string(k));
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        const int error = errno;
        if (error == EEXIST) continue;
        if (error == EINVAL || error == ENOSYS) {
            // A file system that cannot rename without replacing: take only
            // a name nothing stands at.
            struct stat there {};
            // lstat does not follow links, so a symbolic link that leads nowhere still counts as a
            // taken name.
            if (::lstat(aside.c_str(), &there) == 0) continue;
            if (std::rename(path.c_str(), aside.c_str()) == 0) return aside;
        }
        // Any failure other than a taken name ends the search at once, since another name would
        // not cure it.
        throw std::runtime_error(path + ": cannot move it aside to " + aside + " (" + reason(errno) + ")");
    }
    throw std::runtime_error(path + ": cannot move it aside: " + path + ".damaged to " + path + ".damaged-" +
                             std::to_string(MAX_SET_ASIDE) + " are all taken");
}

}  // namespace image_util
