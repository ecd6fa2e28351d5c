// Where the program works: the folder holding state.txt, temp_images/ and
// output_images/, which becomes the working directory at start.
//
// The rule, in order:
//   1. The current folder holds state.txt: work there. This is how
//      scripts/run.sh starts the program (it prepares the folder first), and
//      how anyone who keeps a folder of their own starts it.
//   2. Otherwise, a program installed with its run-time data (state.txt and
//      start_screen.png in INSTALLED_DATA beside its bin/ folder, as the
//      package puts them) works in its home: QUORVANE_HOME when that is set
//      and not empty, else ~/Quorvane. The home is prepared as run.sh does:
//      its folders made, state.txt copied in when there is none (an existing
//      one is kept), the start screen copied in every time.
//   3. Otherwise (a program run from its build folder) it stays in the
//      current folder, and start-up reports the missing state.txt.
#pragma once

#include <filesystem>
#include <cstddef>
#include <optional>
#include <string>

namespace quorvane {

// The start screen, as the working folder holds it.
inline constexpr const char* START_SCREEN = "temp_images/start_screen.png";

// The installed run-time data, relative to the folder of the executable.
inline constexpr const char* INSTALLED_DATA = QUORVANE_DATA_FROM_BIN;

struct WorkingFolder {
    std::filesystem::path folder;
    // Set: prepare `folder` from the run-time data here before working in it.
    std::optional<std::filesystem::path> data;
};

// Chooses the working folder by the rule above. `quorvaneHome` and `home`
// are the variables QUORVANE_HOME and HOME (nullptr when unset). Throws
// std::runtime_error when an installed program has no home to go to
// (neither variable set), naming both.
WorkingFolder chooseWorkingFolder(const std::filesystem::path& current, const std::filesystem::path& executableDir,
                                  const char* quorvaneHome, const char* home);

// Makes `home` ready from the run-time data in `data`: the folders
// temp_images/ and output_images/, state.txt when missing (an existing one
// is kept, and one that appears meanwhile is never replaced),
// temp_images/start_screen.png replaced (a link at its name is replaced
// by the file, never written through). Throws
// std::runtime_error naming the file or folder and the system's reason
// when something cannot be made or copied; a state.txt is either copied
// whole or not at all.
void prepareHome(const std::filesystem::path& home, const std::filesystem::path& data);

// Chooses the working folder for the program in `executableDir` from the
// process's environment and makes it the working directory; a home is made
// when missing (the folder only). Returns the choice: its `data` is set
// when the home must still be prepared (prepareHome), which the caller does
// once it holds the folder's lock, so that a start that is refused writes
// nothing. Throws std::runtime_error as chooseWorkingFolder does, or naming
// the folder it cannot make or enter.
WorkingFolder enterWorkingFolder(const std::filesystem::path& executableDir);

// The local socket through which a second start hands its view to the
// window running in `home` (window/view_handover.hpp): one per home, its
// name made short from the 16 hexadecimal digits of the FNV-1a 64 hash of
// the home's absolute path (links resolved), however long that path is:
// "quorvane-<hash>.socket" in `runtimeDir` (XDG_RUNTIME_DIR, the user's own
// folder for such files) when that is set, absolute, and leaves the whole
// path within MAX_SOCKET_PATH bytes; otherwise
// "quorvane-<uid>-<hash>.socket" in /tmp. Never fails.
inline constexpr std::size_t MAX_SOCKET_PATH = 100;  // a local socket's path holds 107 bytes
std::string viewSocketPath(const std::filesystem::path& home, const char* runtimeDir, unsigned uid);
// The same with the process's XDG_RUNTIME_DIR and user.
std::string viewSocketPath(const std::filesystem::path& home);

// `path` as messages show it, so that the user can find it: made absolute
// from the working directory and tidied ("a/./b" is "a/b"), with the home
// folder `home` (HOME; nullptr, empty or relative: none) written as "~".
// "/home/ann/Quorvane/output_images/1.5.png" with the home /home/ann is
// "~/Quorvane/output_images/1.5.png"; "/home/anna/x" stays as it is. A path
// longer than MAX_MESSAGE_PATH bytes, which no one types, keeps only its
// first MESSAGE_PATH_HEAD and last MESSAGE_PATH_TAIL bytes (whole
// characters) around "...", so that a message stays readable. Never
// fails: a path that cannot be made absolute is shown as given.
inline constexpr std::size_t MAX_MESSAGE_PATH = 240;
inline constexpr std::size_t MESSAGE_PATH_HEAD = 100;
inline constexpr std::size_t MESSAGE_PATH_TAIL = 130;
std::string messagePath(const std::filesystem::path& path, const char* home);
// The same with the process's HOME.
std::string messagePath(const std::filesystem::path& path);

}  // namespace quorvane
