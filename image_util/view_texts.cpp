/*
 * Turns a seed and its window into text and back, both as the one-line form a user pastes and as
 * the keyed text chunks of a saved PNG. Numbers are printed through NumberText, and parseWindow
 * reads the window for both forms. readView rebuilds a view from the separate chunks and does not
 * consult "View". Parse errors are caught as std::runtime_error and thrown again with the
 * offending text or the file and key in front.
 */
#include "view_texts.hpp"

#include <stdexcept>

#include "number_text.hpp"
#include "picture_shape.hpp"
#include "supersample.hpp"

namespace image_util {

std::vector<PngText> viewTexts(double seed, const ZoomWindow& window, int size, bool thresholded,
                               int supersample) {
    return viewTexts(seed, window, size, size, thresholded, supersample);
}

std::vector<PngText> viewTexts(double seed, const ZoomWindow& window, int width, int height, bool thresholded,
                               int supersample) {
    const std::string corners = NumberText(window.first.row) + "," + NumberText(window.first.col) + "," +
                                NumberText(window.second.row) + "," + NumberText(window.second.col);
    std::vector<PngText> texts = {{"Seed", NumberText(seed)},
                                  {"Window", corners},
                                  {"Size", sizeChunkText(width, height)},
                                  {"Thresholded", thresholded ? "yes" : "no"},
                                  {"Software", "Quorvane"},
                                  {"View", viewText({seed, window})}};
    // readView relies on View's default of 1 when this chunk is absent, so the two must stay in
    // step.
    if (supersample > 1) texts.push_back({"Supersample", std::to_string(supersample)});
    return texts;
}

std::string viewText(const SeedView& view) {
    const ZoomWindow& w = view.window;
    return NumberText(view.seed) + "@" + NumberText(w.first.row) + "," + NumberText(w.first.col) + "," +
           NumberText(w.second.row) + "," + NumberText(w.second.col);
}

SeedView parseViewText(const std::string& text) {
    // Quoted before trimming, so messages show the text as it was given.
    const std::string shown = "view \"" + text.substr(0, 60) + (text.size() > 60 ? "...\"" : "\"");
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    const std::string body = text.substr(begin, end - begin);
    if (body.empty()) throw std::runtime_error(shown + " is empty, expected SEED or SEED@R1,C1,R2,C2");
    const std::size_t at = body.find('@');
    // Without an "@", `at` is npos and substr takes the whole body: "62.9" is all seed, while
    // "@3,3,6,6" leaves it empty.
    const std::string seedText = body.substr(0, at);
    if (seedText.empty()) throw std::runtime_error(shown + " has no seed before \"@\"");
    SeedView view;
    try {
        view.seed = parseFiniteDouble(seedText, "seed");
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(shown + ": " + e.what());
    }
    if (!(view.seed > 0)) throw std::runtime_error(shown + ": seed " + seedText + " is not above 0");
    if (at == std::string::npos) return view;
    const std::string windowText = body.substr(at + 1);
    // Counted ahead of parseWindow so that the message can give the number of parts: "62.9@3,3,6"
    // has two commas and is told as 3 parts.
    std::size_t commas = 0;
    for (char c : windowText) commas += c == ',';
    if (commas != 3)
        throw std::runtime_error(shown + ": the window after \"@\" must be four numbers R1,C1,R2,C2 separated by " +
                                 "commas, found " + std::to_string(commas + 1) + " parts");
    try {
        view.window = parseWindow(windowText, "window");
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(shown + ": " + e.what());
    }
    return view;
}

ZoomWindow parseWindow(const std::string& text, const std::string& what) {
    double v[4] = {};
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = text.find(',', start);
        // The first three numbers must be followed by a comma and the fourth must not: "1,2,3"
        // fails at i = 2, "1,2,3,4,5" at i = 3.
        if ((i < 3) != (comma != std::string::npos))
            throw std::runtime_error(what + " \"" + text.substr(0, 80) +
                                     "\" is not four numbers separated by commas");
        const std::size_t end = i < 3 ? comma : text.size();
        v[i] = parseFiniteDouble(std::string_view(text).substr(start, end - start), what);
        start = end + 1;
    }
    return {{v[0], v[1]}, {v[2], v[3]}};
}

View readView(const std::string& pngPath) {
    const std::vector<PngText> texts = readPngTexts(pngPath);
    // Returns a reference into `texts`, which outlives every use here. If a key occurs twice, the
    // first one wins.
    const auto find = [&](const std::string& key) -> const std::string& {
        for (const PngText& t : texts)
            if (t.key == key) return t.text;
        throw std::runtime_error(pngPath + ": no \"" + key + "\" text: not a picture saved by Quorvane");
    };
    // The lookup stays outside the try, so a missing key keeps its own message and is not reported
    // as a bad text.
    const auto read = [&](const std::string& key, auto parse) {
        const std::string& text = find(key);
        try {
            return parse(text);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(pngPath + ": bad \"" + key + "\" text: " + e.what());
        }
    };
    View view;
    view.seed = read("Seed", [](const std::string& t) { return parseFiniteDouble(t, "seed"); });
    view.window = read("Window", [](const std::string& t) { return parseWindow(t, "window"); });
    const PictureSize size = read("Size", [](const std::string& t) {
        return parseSizeChunk(t, MAX_RENDER_SIZE);  // saved by the command-line renderer too
    });
    view.size = size.width;
    // A square picture leaves `height` at 0, so it compares equal to a View built from `size`
    // alone; 800 by 600 gives size 800 and height 600.
    if (size.height != size.width) view.height = size.height;
    view.thresholded = read("Thresholded", [](const std::string& t) {
        if (t != "yes" && t != "no") throw std::runtime_error("\"" + t.substr(0, 60) + "\" is neither yes nor no");
        return t == "yes";
    });
    // This chunk is optional, and `read` throws on a missing key, so it is called only once the
    // key has been seen.
    for (const PngText& t : texts)
        if (t.key == "Supersample")
            view.supersample = read("Supersample", [](const std::string& text) {
                return static_cast<int>(parseInteger(text, "supersample", 1, MAX_SUPERSAMPLE));
            });
    return view;
}

}  // namespace image_util
