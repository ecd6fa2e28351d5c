// Running the built quorvane-render from a test, as a user would.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "test_support.hpp"

namespace test_support {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs `program` with `args` (already quoted for the shell) through the
// shell; standard error goes to stderr.txt in `dir`.
inline ToolRun runProgram(const std::string& program, const std::string& args, const TempDir& dir) {
    const std::string errPath = dir / "stderr.txt";
    const std::string command = "exec '" + program + "' " + args + " 2>'" + errPath + "'";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = readFile(errPath);
    return run;
}

}  // namespace test_support
