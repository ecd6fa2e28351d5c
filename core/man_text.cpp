/*
 * Converts markdown to roff in two passes: links are resolved over the whole text, then one
 * left-to-right scan switches fonts and escapes characters. The scan looks back at the previous
 * character to find word starts, and at the end of its output to find line starts. Capitalising
 * and closing a sentence is a separate step that escapes nothing.
 */
#include "man_text.hpp"

#include <cctype>
#include <cstdio>

namespace quorvane {

namespace {

// The code point of the UTF-8 sequence at `at` and its length.
char32_t decode(const std::string& s, std::size_t at, std::size_t& length) {
    // Bytes past the end read as 0, so a sequence cut short by the end of the text still yields a
    // code point.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(i < s.size() ? s[i] : 0); };
    const unsigned char lead = byte(at);
    length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Lengths 2, 3 and 4 leave 5, 4 and 3 bits in the lead byte. For C3 A9, C3 & 1F is 3, and 3 <<
    // 6 | 29 gives E9, written as \[u00E9].
    char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) code = code << 6 | (byte(at + i) & 0x3F);
    return code;
}

bool wordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// Text with the markdown links read and the " (see ...)" left out.
std::string withoutLinks(std::string text) {
    // Must run before the loop below, which would remove the brackets this search needs and leave
    // "(see words)" in the text.
    for (std::size_t see; (see = text.find(" (see [")) != std::string::npos;) {
        const std::size_t middle = text.find("](", see);
        const std::size_t linkEnd = middle == std::string::npos ? middle : text.find(')', middle);
        const std::size_t close = linkEnd == std::string::npos ? linkEnd : text.find(')', linkEnd + 1);
        if (close == std::string::npos) break;
        text.erase(see, close + 1 - see);
    }
    for (std::size_t open; (open = text.find('[')) != std::string::npos;) {
        const std::size_t middle = text.find("](", open);
        const std::size_t close = middle == std::string::npos ? middle : text.find(')', middle);
        if (close == std::string::npos) break;
        text = text.substr(0, open) + text.substr(open + 1, middle - open - 1) + text.substr(close + 1);
    }
    return text;
}

}  // namespace

std::string roffText(const std::string& markdown, const std::vector<std::string>& bold) {
    const std::string text = withoutLinks(markdown);
    std::string out;
    bool code = false;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '`') {
            out += code ? "\\fR" : "\\fB";
            code = !code;
            ++at;
            continue;
        }
        // Hyphens count as word characters, so neither -s nor size matches inside -size.
        // Backticked text is skipped: the \fR after a match would end its bold early.
        if (!code && (at == 0 || !wordCharacter(text[at - 1]))) {
            bool found = false;
            for (const std::string& word : bold) {
                const std::size_t end = at + word.size();
                if (text.compare(at, word.size(), word) == 0 && (end == text.size() || !wordCharacter(text[end]))) {
                    out += "\\fB" + roffText(word) + "\\fR";
                    at = end;
                    found = true;
                    break;
                }
            }
            if (found) continue;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            std::size_t length = 1;
            const char32_t point = decode(text, at, length);
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\[u%04X]", static_cast<unsigned>(point));
            out += escape;
            at += length;
            continue;
        }
        // At the start of a line roff reads a full stop or an apostrophe as a request; the
        // zero-width \& in front keeps it text.
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else if ((c == '.' || c == '\'') && (out.empty() || out.back() == '\n')) out += std::string("\\&") + c;
        else out += c;
        ++at;
    }
    if (code) out += "\\fR";
    return out;
}

std::string sentence(const std::string& text) {
    std::string out = text;
    if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    if (!out.empty() && out.back() != '.') out += '.';
    return out;
}

}  // namespace quorvane
