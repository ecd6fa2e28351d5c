// The options of quorvane-render: one table of names, values and help
// texts, from which the parser (tool_arguments.hpp), --help and the
// manual page's list of options are made, so that they list exactly what
// is accepted.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace render_cli {

enum class Kind {
    Flag,   // on when given
    Value,  // takes the next argument (or "=VALUE") as its value
    Info,   // prints something and ends the program: nothing else is done
};

struct Option {
    const char* name;
    const char* valueName;  // shown in --help; nullptr for flags
    const char* help;
    Kind kind;
    const char* sameAs = nullptr;  // another name of this option: read as if that one were given
    const char* manNote = nullptr;  // more for the manual page, after the help text
};

// Every option, in the order --help lists them.
std::span<const Option> options();

// The option called `name` exactly, or nullptr.
const Option* findOption(std::string_view name);

// The manual's list of options (quorvane-render.1, between its markers):
// a roff tagged paragraph per option, its other names with it, the help
// text as a sentence with option names in bold, then its manNote. Ends in
// a newline; a test keeps the page equal to it.
std::string manOptions();

// The text --help prints: usage lines, every option with its help, the
// examples, the environment and the exit statuses.
std::string helpText();

}  // namespace render_cli
