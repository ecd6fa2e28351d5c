// The kept library: views the user chose to keep, in the program's home
// (the working directory, beside state.txt).
//
// Layout of the folder KEPT_FOLDER:
//
//     kept/kept.txt          the views, one view text a line, in the order
//                            they were kept (a view list, view_list.hpp)
//     kept/VIEWTEXT.png      a THUMBNAIL_SIZE-square picture of each view,
//                            unthresholded, carrying the view's text chunks
//                            (view_texts.hpp), named by its view text (a
//                            bred view's made a file name as saved
//                            pictures are: keptFileStem)
//
// A view is kept once: keeping it again changes nothing. Keeping never
// replaces or removes a file it did not make and never asks. The list is
// the library:
// the thumbnails are pictures for the user and for file browsers, and a
// missing thumbnail loses nothing. The list is written whole through
// writeReplacing, so a crash leaves the old list or the new one. A view's
// thumbnail is written before the list names it and removed after the
// list no longer does.
//
// The command-line renderer reads the same list (--contact-sheet kept).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "view_texts.hpp"

namespace image_util {

inline constexpr const char* KEPT_FOLDER = "kept";
inline constexpr const char* KEPT_LIST_NAME = "kept.txt";
inline constexpr int THUMBNAIL_SIZE = 200;

// The list of the library in `folder`.
std::string keptListPath(const std::string& folder);

// A view removed from the library so that it can be brought back: where it
// stood in the list and where its thumbnail was set aside.
struct RemovedView {
    SeedView view;
    std::size_t index = 0;          // its place in the list when it was removed
    std::optional<SeedView> after;  // the view before it then; none when it was the first
    std::string thumbnailAside;     // empty: there was no thumbnail to set aside
};

// Removes a thumbnail set aside by removeRestorably, for good. Never fails.
void discardRemoved(const RemovedView& removed);

class KeptLibrary {
public:
    // An empty library in `folder`; nothing is read until load().
    explicit KeptLibrary(std::string folder = KEPT_FOLDER);

    // Reads the list. A missing folder or list is an empty library. A list
    // that cannot be read as views is moved aside as kept.txt.damaged, or
    // kept.txt.damaged-2 ... when taken (see setAsideDamaged), and the library starts empty; then the returned
    // text says what was wrong and where the file went. Returns empty text
    // when the list was read. Throws FileError (FileFault::CannotOpen)
    // naming the list and the reason when it exists and cannot be opened,
    // and std::runtime_error naming it when it is damaged and cannot be
    // moved aside; then the library is empty.
    std::string load();

    // The kept views, oldest first.
    const std::vector<SeedView>& views() const { return views_; }
    bool contains(const SeedView& view) const;

    const std::string& folder() const { return folder_; }
    std::string listPath() const { return keptListPath(folder_); }
    // FOLDER/<view text>.png; a view whose text with a palette is too long
    // for a file name has its palette's part named by its hash instead.
    std::string thumbnailPath(const SeedView& view) const;

    // Keeping and removing read the list again first and change what is
    // on disk now, so that a view another writer added meanwhile stays. A
    // list found damaged then is set aside (setAsideDamaged) and report()
    // says so; the new list goes on from the views read last. A list that
    // cannot be opened or read (a named pipe, a file without read
    // permission, a folder) or that cannot be set aside is never written
    // over: the keep or removal is refused with std::runtime_error naming
    // it, the reason and what to do.

    // Adds `view` as the newest: makes the folder when missing, writes its
    // thumbnail as a new file, then the list. Returns false and changes
    // nothing when the list holds the view already. Refused with
    // std::runtime_error naming the list when it holds MAX_LISTED_VIEWS
    // views or would grow beyond MAX_VIEW_LIST_BYTES (the limits it is read
    // with), and naming the thumbnail when anything is at its name already
    // (that file is left as it is). Throws std::runtime_error naming the
    // file and the reason when the folder, thumbnail or list cannot be
    // written; then the list is as it was, and a thumbnail written here is
    // removed again (nothing else is).
    bool keep(const SeedView& view);

    // Removes `view` from the list, then its thumbnail. Returns false when
    // the list does not hold it. Throws std::runtime_error naming the list
    // and the reason when the list cannot be written; then nothing has
    // changed. A thumbnail that cannot be removed is left.
    bool remove(const SeedView& view);

    // Removes `view` as remove() does, but sets its thumbnail aside under
    // a temporary name of this process (image_util::temporaryName, which
    // the next start removes as a leftover once this process has ended)
    // instead of removing it, so that restore() can bring it back. Returns
    // nothing when the list does not hold the view; throws as remove().
    std::optional<RemovedView> removeRestorably(const SeedView& view);

    // Brings back a view removeRestorably() removed, reading the list again
    // first as keep() does: after the view that stood before it, when the
    // list still holds that one; else at its old place, or last when the
    // list is shorter now. Its thumbnail comes back from where it was set
    // aside (written anew when that is gone); a file at the thumbnail's
    // name is left as it is. Returns false and changes nothing in the list
    // when it holds the view again already. Refused and failing as keep()
    // (the list's limits, a list that cannot be read or written); then the
    // list is as it was and the aside thumbnail stays, so that it can be
    // tried again. Once it returned, the aside file is gone.
    bool restore(const RemovedView& removed);

    // What the last keep() or remove() set aside, as "DAMAGE; kept aside
    // as NAME"; empty when nothing was.
    const std::string& report() const { return report_; }

private:
    // The list as it is on disk now (see keep()).
    std::vector<SeedView> onDisk();

    std::string folder_;
    std::vector<SeedView> views_;
    std::string report_;
};

// The picture of `view` at THUMBNAIL_SIZE, as the library keeps it, written
// to `path` with the view's text chunks as a new file (writeNew: nothing
// at `path` is replaced). Uses its own generator: the shared one is left
// alone. Throws std::runtime_error naming the file and the reason when it
// cannot be written or something is at `path` already.
void writeThumbnail(const std::string& path, const SeedView& view);

}  // namespace image_util
