/*
 * Writes a view as a link and reads such a link back. Going out, the view's text passes through
 * linkEncoded and gets the prefix in front. Coming in, parseViewLink trims the link, checks its
 * length and prefix, undoes the escapes byte by byte and leaves the decoded text to parseViewText
 * to judge. isLinkSafe ties the two directions together: what the writer leaves bare the reader
 * takes bare, through isPathByte, which also accepts a few bytes the writer escapes.
 */
#include "view_link.hpp"

#include <stdexcept>

#include "number_text.hpp"
#include "view_texts.hpp"

namespace image_util {

// "%" has to stay out of this set, because the reader takes it as the start of an escape. Bytes
// above 127 match no case and so get escaped.
bool isLinkSafe(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '.': case '_': case '~':
        case '@': case ',': case '(': case ')': case '*':
            return true;
        default:
            return false;
    }
}

std::string linkEncoded(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isLinkSafe(c)) {
            out += ch;
        } else {
            out += '%';
            // "+" is byte 43: 43 >> 4 is 2 and 43 & 15 is 11, which gives "%2B". The unsigned copy
            // keeps both indexes within 0 to 15 for bytes above 127 too.
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::string viewLink(const SeedView& view) {
    return std::string(VIEW_LINK_PREFIX) + linkEncoded(viewText(view));
}

}  // namespace image_util

namespace image_util {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A byte a link's path holds as it is and that stands for itself.
bool isPathByte(unsigned char c) {
    if (isLinkSafe(c)) return true;
    switch (c) {
        case ':': case '!': case '$': case '&': case '\'': case '+': case ';': case '=':
            return true;
        default:
            return false;
    }
}

// Folds only `text`, so `prefix` must be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// How a message names the byte `c`.
std::string byteName(unsigned char c) {
    if (c == ' ') return "a space";
    // Appended, not "\"" + ...: GCC 12 warns wrongly (-Wrestrict) about that.
    std::string name(1, '"');
    name.append(shownText(std::string(1, static_cast<char>(c)))).append(1, '"');
    return name;
}

}  // namespace

SeedView parseViewLink(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    const std::string_view link = std::string_view(text).substr(begin, end - begin);
    const std::string shown = "link \"" + shownText(std::string(link)) + "\"";
    // Declared to return a SeedView though it always throws, so that the last handler can return
    // its call.
    const auto refuse = [&](const std::string& why) -> SeedView { throw std::runtime_error(shown + ": " + why); };
    if (link.size() > MAX_VIEW_LINK_BYTES)
        refuse("longer than " + std::to_string(MAX_VIEW_LINK_BYTES) + " bytes, which no view's link is");
    if (!startsWithNoCase(link, "quorvane:"))
        refuse("not a Quorvane link: it must begin with " + std::string(VIEW_LINK_PREFIX));
    if (!startsWithNoCase(link, VIEW_LINK_PREFIX))
        refuse("not a view link: after \"quorvane:\" comes \"//view/\" and a view text");
    std::string viewText;
    // The prefix has 16 bytes, so the view text begins at index 16, reported as character 17 of
    // the trimmed link.
    for (std::size_t i = VIEW_LINK_PREFIX.size(); i < link.size(); ++i) {
        const auto c = static_cast<unsigned char>(link[i]);
        const std::string place = " at character " + std::to_string(i + 1);
        if (c == '%') {
            // An escape cut off by the end counts as a bad digit: for a link ending in "%4", low
            // is -1.
            const int high = i + 1 < link.size() ? hexValue(link[i + 1]) : -1;
            const int low = i + 2 < link.size() ? hexValue(link[i + 2]) : -1;
            if (high < 0 || low < 0)
                refuse("bad percent-encoding: \"" + shownText(std::string(link.substr(i, 3))) + "\"" + place +
                       " is not \"%\" and two hexadecimal digits");
            viewText += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '/' || c == '?' || c == '#') {
            // Tested ahead of isPathByte, which refuses these bytes too, so that the message
            // explains the link's shape instead of asking for an escape.
            refuse("bad path: " + byteName(c) + place +
                   "; a view link is quorvane://view/ and one view text, with no further \"/\", \"?\" or \"#\"");
        } else if (!isPathByte(c)) {
            refuse("bad path: " + byteName(c) + place + " must be percent-encoded");
        } else {
            viewText += static_cast<char>(c);
        }
    }
    try {
        return parseViewText(viewText);
    } catch (const std::runtime_error& e) {
        return refuse(std::string("bad view text: ") + e.what());
    }
}

}  // namespace image_util
