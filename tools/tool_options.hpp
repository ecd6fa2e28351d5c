// The options of quorvane-render: one table of names, values and help
// texts, from which both the parser (tool_arguments.hpp) and --help are
// made, so that --help lists exactly what is accepted.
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
};

// Every option, in the order --help lists them.
std::span<const Option> options();

// The option called `name` exactly, or nullptr.
const Option* findOption(std::string_view name);

// The text --help prints: usage lines, every option with its help, the
// examples, the environment and the exit statuses.
std::string helpText();

}  // namespace render_cli
