#include "view_link.hpp"

#include "view_texts.hpp"

namespace image_util {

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
