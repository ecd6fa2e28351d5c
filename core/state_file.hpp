// The state file, "state.txt" in the working directory.
//
// Format: plain text, one entry a line: the key, a comma, the value. The key
// of a line is its text before the first comma (compared exactly); a line
// without a comma has no value and never matches. Lines end with LF; a CR
// before the LF is accepted. A write keeps the entries in their order,
// drops empty lines and ends the file with one empty line.
//
// Keys: output_path, current_seed, output_resolution, zoom_choice, and the
// current window: zoomX1, zoomX2 (first corner: row, column), zoomY1,
// zoomY2 (second corner: row, column). The program never creates the file
// and never adds keys.
//
// Each operation opens the file, does its work and closes it. Only a
// regular file of at most MAX_STATE_BYTES is read; anything else in its
// place (a named pipe, a device, a folder) is refused with the reason, and
// reading never waits. A write goes through writeReplacing
// (replace_file.hpp): a temporary file in the same folder, renamed over the
// state file, so the file always holds either the old or the new content,
// even when the program is killed or the disk fills up; a symbolic link
// state.txt is written through and stays a link.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "geometry.hpp"

namespace quorvane {

inline constexpr const char* STATE_FILE = "state.txt";

// The largest state file that is read. The file holds a few hundred bytes;
// only a folder path of some length makes it larger. Above this it is taken
// for something else put in its place and refused before it is read whole.
// (The tests of a full disk give it a note line of 4 MB.)
inline constexpr std::size_t MAX_STATE_BYTES = 8u << 20;

// The eight keys. These names are the only spelling of the keys in the
// program; state_store.hpp reads and writes their values typed.
namespace key {
inline constexpr const char* OUTPUT_PATH = "output_path";
inline constexpr const char* CURRENT_SEED = "current_seed";
inline constexpr const char* OUTPUT_RESOLUTION = "output_resolution";
inline constexpr const char* ZOOM_CHOICE = "zoom_choice";
// The window: first corner's row and column, second corner's row and
// column (the names pair up by corner, not by axis).
inline constexpr const char* FIRST_ROW = "zoomX1";
inline constexpr const char* FIRST_COL = "zoomX2";
inline constexpr const char* SECOND_ROW = "zoomY1";
inline constexpr const char* SECOND_COL = "zoomY2";
inline constexpr const char* ALL[] = {OUTPUT_PATH, CURRENT_SEED, OUTPUT_RESOLUTION, ZOOM_CHOICE,
                                      FIRST_ROW,   FIRST_COL,    SECOND_ROW,        SECOND_COL};
}  // namespace key

// The value of the last line whose key is `varName`, without surrounding
// white space. Throws std::runtime_error naming the file when it is missing
// or unreadable, and naming the key and the file when no line holds it.
std::string readState(const std::string& varName);

// Replaces the value of every line whose key is `varName` by `state`; when
// no line holds the key the entries stay as they were. Throws
// std::runtime_error naming the file when it cannot be read or written (the
// file is then unchanged).
void writeState(const std::string& varName, const std::string& state);

// Several values in one replacement of the file, so that a failure or a
// crash never leaves some of them stored and others not.
using StateEntries = std::vector<std::pair<std::string, std::string>>;
void writeStates(const StateEntries& values);

// The four window keys with the full window (0, 0)-(9, 9), as "0", "0",
// "9", "9": what resetZoom writes, for callers that store it together with
// other keys.
StateEntries fullWindowEntries();

// Removes the temporary files that writes cut short by a crash leave in
// the working folder: writeReplacing's whose lock no writer holds
// (replace_file.hpp, removeLeftovers). Nothing is removed by its name
// alone: a file of the user's named like a temporary file of some other
// program ("state.txt.tmp-backup") stays. Reading takes no notice of them;
// this only keeps them from piling up. Never fails: what cannot be removed
// stays.
void removeStaleTempFiles();

// The value of `varName` as a finite double, or as a whole number in
// [low, high]. Throw std::runtime_error naming the file, the key, the text
// and the reason when the value is missing or does not qualify.
double readNumber(const std::string& varName);
long long readInteger(const std::string& varName, long long low, long long high);

// Writes the full window (0, 0)-(9, 9) as "0", "0", "9", "9" in one write.
void resetZoom();

// The current window. Throws std::runtime_error naming the key when a value
// is missing or not a finite number.
image_util::ZoomWindow getZoom();

// Stores `window` with the shortest round-trip text of each coordinate, all
// four in one write.
void setZoom(const image_util::ZoomWindow& window);

}  // namespace quorvane
