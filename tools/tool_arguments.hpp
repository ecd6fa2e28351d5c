// Reading quorvane-render's arguments into a request, without printing or
// ending anything: the caller reports what is refused.
//
// Reading has two steps: the option table (tool_options.hpp) turns the
// argument list into options and their values (unknown options, missing
// values and repeats are refused there), then what goes with what is
// checked and the values are read. A --from file is read here, for its
// view and size.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "tool_request.hpp"

namespace render_cli {

// Arguments that are refused.
struct ArgumentError {
    enum class Kind {
        Usage,     // a misuse of the options: the message points to --help
        BadInput,  // a --from file that cannot be read as a saved picture
    };
    Kind kind;
    std::string message;  // one line, without the program's name
};

// Reads `arguments` (those after the program's name). -o - is refused when
// `standardOutputIsTerminal`.
std::variant<ToolRequest, ArgumentError> parseArguments(const std::vector<std::string>& arguments,
                                                        bool standardOutputIsTerminal);

}  // namespace render_cli
