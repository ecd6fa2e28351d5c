// Text for the manual pages (roff, man macros), made from the tables the
// program itself reads, so the pages say what the program does: the
// window's keys from the command table (commands.hpp: manKeys), the
// renderer's options from its option table (tools/tool_options.hpp). The
// pages hold the generated parts between marker comments; tests keep them
// equal to what the tables give and print the text to paste in.
#pragma once

#include <string>
#include <vector>

namespace quorvane {

// `text` as roff running text: backslashes and hyphens escaped, a line
// that would start with a control character made safe, characters beyond
// ASCII as \[uXXXX], and the README's markdown read: `code` in bold, a
// link [words](#anchor) as its words, and a " (see [words](#anchor))" left
// out (the manual has no sections of those names). Words in `bold` (option
// names, whole words only) are set in bold. Never fails.
std::string roffText(const std::string& text, const std::vector<std::string>& bold = {});

// `text` with its first letter capitalised and ending with a full stop.
std::string sentence(const std::string& text);

}  // namespace quorvane
