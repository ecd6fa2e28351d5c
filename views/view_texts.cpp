/*
 * Turns views into text and back, in two forms: the one-line view text and the text chunks of a
 * saved picture. viewText and viewTexts write them; parseViewText and viewFromTexts read them.
 * Both readers go through parseSeed and parseWindow, so seeds and windows meet the same checks
 * whichever way they come in. Errors are std::runtime_error, and outer readers put the view text,
 * the chunk's key or the file's name in front of an inner message.
 */
#include "png_reader.hpp"
#include "view_texts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "breeding.hpp"
#include "number_text.hpp"
#include "palette.hpp"
#include "picture_shape.hpp"
#include "supersample.hpp"

namespace image_util {

std::vector<PngText> viewTexts(const View& view) {
    const ZoomWindow& window = view.window;
    const std::string corners = NumberText(window.first.row) + "," + NumberText(window.first.col) + "," +
                                NumberText(window.second.row) + "," + NumberText(window.second.col);
    std::vector<PngText> texts = {{"Seed", NumberText(view.seed)},
                                  {"Window", corners},
                                  {"Size", sizeChunkText(view.width(), view.rows())},
                                  {"Thresholded", view.style.thresholded ? "yes" : "no"},
                                  {"Software", "Quorvane"},
                                  {"View", viewText(view)}};
    // Left out at 1, which viewFromTexts allows for by keeping the style's default when the chunk
    // is absent.
    if (view.style.supersample > 1) texts.push_back({"Supersample", std::to_string(view.style.supersample)});
    if (!view.palette.empty()) {
        texts.push_back({"Palette", view.palette});
        // Nested under the palette because viewFromTexts refuses a "Cycle" without a "Palette".
        if (view.cycle != 0) texts.push_back({"Cycle", NumberText(view.cycle)});
    }
    return texts;
}

// An empty genome is the mark of a plain seed; parseTreeText keeps to this when it fills a view.
std::string treeText(const SeedView& view) { return view.genome.empty() ? NumberText(view.seed) : view.genome; }

std::string viewText(const SeedView& view) {
    const ZoomWindow& w = view.window;
    std::string text = treeText(view) + "@" + NumberText(w.first.row) + "," + NumberText(w.first.col) + "," +
                       NumberText(w.second.row) + "," + NumberText(w.second.col);
    if (!view.palette.empty()) {
        text += ";palette=" + view.palette;
        if (view.cycle != 0) text += ";cycle=" + NumberText(view.cycle);
    }
    return text;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Text of nothing but white space gives an empty string, as the second loop stops at `begin`.
std::string trimmed(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

}  // namespace

// Checks only that the numbers are finite, not their order: a second corner before the first, or
// equal to it, passes.
void checkWindow(const ZoomWindow& window, const std::string& what) {
    const ZoomWindow& w = window;
    for (double v : {w.first.row, w.first.col, w.second.row, w.second.col})
        if (!std::isfinite(v)) throw std::runtime_error(what + ": the coordinate " + NumberText(v) + " is not finite");
    const auto span = [&](double from, double to, const char* axis) {
        // Two finite ends can still be too far apart: from -1.5e308 to 1.5e308 the difference is
        // 3e308, above the largest double of about 1.8e308, and becomes infinite.
        if (!std::isfinite(to - from))
            throw std::runtime_error(what + ": its " + axis + " from " + NumberText(from) + " to " + NumberText(to) +
                                     " span more than a double holds, so its pixels and cells would not be finite");
    };
    span(w.first.row, w.second.row, "rows");
    span(w.first.col, w.second.col, "columns");
}

double parseSeed(const std::string& text, const std::string& what) {
    const double seed = parseFiniteDouble(trimmed(text), what);
    checkSeed(seed, what);
    return seed;
}

void parseTreeText(const std::string& text, const std::string& what, SeedView& view) {
    const std::string body = trimmed(text);
    try {
        // A plain seed is read as it always was; anything with a genome's
        // marks goes to the genome reader.
        if (body.find_first_of("~*()") == std::string::npos) {
            // parseSeed throws before anything is assigned, so a refused seed leaves `view` as it
            // was. Clearing the genome matters when the view held a bred tree before.
            view.seed = parseSeed(body, "seed");
            view.genome.clear();
            return;
        }
        const Genome genome = parseGenome(body);
        view.seed = rootSeed(genome);
        // Text with a genome's marks may still come out as a plain seed; its genome is then left
        // empty, so that treeText prints the seed.
        view.genome = genome.isPlainSeed() ? std::string() : genomeText(genome);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(what + ": " + e.what());
    }
}

void readPaletteSuffix(const std::string& text, SeedView& view) {
    bool cycleSeen = false;
    std::size_t start = 0;
    // "<=" lets an empty last item be seen: "palette=7;" has 10 characters, so after the first
    // item `start` is 10 and the loop runs once more with "", which is refused. After the last
    // item `start` is size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = trimmed(std::string_view(text).substr(start, end - start));
        start = end + 1;
        const std::size_t equals = item.find('=');
        // Without a "=" `equals` is npos and the key is the whole item, so the branches below test
        // `equals` as well.
        const std::string key = trimmed(std::string_view(item).substr(0, equals));
        const std::string value = equals == std::string::npos ? "" : trimmed(std::string_view(item).substr(equals + 1));
        // The palette being empty stands for "not seen yet", so `view` must come in without one.
        if (key == "palette" && equals != std::string::npos && view.palette.empty()) {
            view.palette = paletteFromText(value).text;
            if (view.palette.empty()) throw std::runtime_error("\"palette=\" names no palette");
        } else if (key == "cycle" && equals != std::string::npos && !cycleSeen) {
            view.cycle = parseFiniteDouble(value, "cycle");
            checkCycle(view.cycle, "cycle");
            // A flag is needed here because cycle=0 is a valid item and leaves no trace in the
            // value.
            cycleSeen = true;
        } else {
            throw std::runtime_error("\"" + shownText(item) + "\" after \";\" is not palette=P or cycle=F, each once");
        }
    }
    // Waits until all items are read, since the cycle may be written before the palette.
    if (cycleSeen && view.palette.empty())
        throw std::runtime_error("cycle=" + NumberText(view.cycle) + " turns a palette, and the view names none");
}

SeedView parseViewText(const std::string& text) {
    const std::string shown = "view \"" + shownText(text) + "\"";
    const std::string body = trimmed(text);
    if (body.empty()) throw std::runtime_error(shown + " is empty, expected SEED or SEED@R1,C1,R2,C2");
    const std::size_t semicolon = body.find(';');
    if (semicolon != std::string::npos) {
        // The part before the first ";" holds no other, so this goes only one level deep. The call
        // stands outside the try because its errors already name a view text.
        SeedView view = parseViewText(body.substr(0, semicolon));
        try {
            readPaletteSuffix(body.substr(semicolon + 1), view);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(shown + ": " + e.what());
        }
        return view;
    }
    const std::size_t at = body.find('@');
    // With no "@" `at` is npos, and the whole body is the tree's text.
    const std::string seedText = trimmed(std::string_view(body).substr(0, at));
    if (seedText.empty()) throw std::runtime_error(shown + " has no seed before \"@\"");
    SeedView view;
    parseTreeText(seedText, shown, view);
    if (at == std::string::npos) return view;
    const std::string windowText = body.substr(at + 1);
    std::size_t commas = 0;
    // Counted ahead of parseWindow so that the message can tell how many parts there were: "1,2,3"
    // has two commas and three parts.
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
        // The first three numbers need a comma after them and the fourth must have none. "1,2,3"
        // fails at i = 2, where no comma is found; "1,2,3,4,5" fails at i = 3, where one is.
        if ((i < 3) != (comma != std::string::npos))
            throw std::runtime_error(what + " \"" + shownText(text) + "\" is not four numbers separated by commas");
        const std::size_t end = i < 3 ? comma : text.size();
        v[i] = parseFiniteDouble(trimmed(std::string_view(text).substr(start, end - start)), what);
        start = end + 1;
    }
    const ZoomWindow window{{v[0], v[1]}, {v[2], v[3]}};
    checkWindow(window, what + " \"" + shownText(text) + "\"");
    return window;
}

View readView(const std::string& pngPath) { return viewFromTexts(readPngTexts(pngPath), pngPath); }

View viewFromTexts(const std::vector<PngText>& texts, const std::string& pngPath) {
    // Gives the first chunk with the key, as a reference into `texts`.
    const auto find = [&](const std::string& key) -> const std::string& {
        for (const PngText& t : texts)
            if (t.key == key) return t.text;
        throw std::runtime_error(pngPath + ": no \"" + key + "\" text: not a picture saved by Quorvane");
    };
    const auto read = [&](const std::string& key, auto parse) {
        // Looked up outside the try, so a missing key keeps its own message and is not reported as
        // a bad text.
        const std::string& text = find(key);
        try {
            return parse(text);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(pngPath + ": bad \"" + key + "\" text: " + e.what());
        }
    };
    View view;
    view.seed = read("Seed", [](const std::string& t) { return parseSeed(t, "seed"); });
    view.window = read("Window", [](const std::string& t) { return parseWindow(t, "window"); });
    const PictureSize size = read("Size", [](const std::string& t) {
        return parseSizeChunk(t, MAX_RENDER_SIZE);  // saved by the command-line renderer too
    });
    view.size = size.width;
    // Set only when the sides differ, so a square picture's view equals one made from `size`
    // alone; operator== compares `height` too.
    if (size.height != size.width) view.height = size.height;
    view.style.thresholded = read("Thresholded", [](const std::string& t) {
        if (t != "yes" && t != "no") throw std::runtime_error("\"" + shownText(t) + "\" is neither yes nor no");
        return t == "yes";
    });
    // The loops over optional chunks only test for presence. The value comes from `read`, which
    // takes the first chunk of that key, so a repeated one changes nothing.
    for (const PngText& t : texts)
        if (t.key == "Supersample")
            view.style.supersample = read("Supersample", [](const std::string& text) {
                return static_cast<int>(parseInteger(text, "supersample", 1, MAX_SUPERSAMPLE));
            });
    for (const PngText& t : texts)
        if (t.key == "View") {
            const SeedView saved = read("View", [](const std::string& text) { return parseViewText(text); });
            // The two are compared as numbers, not as text, so another spelling of the same value
            // agrees.
            if (saved.seed != view.seed || saved.window != view.window)
                throw std::runtime_error(pngPath + ": the \"View\" text " + viewText(saved) +
                                         " disagrees with the \"Seed\" and \"Window\" texts " +
                                         viewText(view));
            // Only the genome is taken from this text; palette and cycle come from their own
            // chunks below.
            view.genome = saved.genome;
        }
    for (const PngText& t : texts)
        if (t.key == "Palette")
            view.palette = read("Palette", [](const std::string& text) {
                const std::string palette = paletteFromText(text).text;
                if (palette.empty()) throw std::runtime_error("it names no palette");
                return palette;
            });
    // Has to follow the palette loop, because the check inside looks at view.palette.
    for (const PngText& t : texts)
        if (t.key == "Cycle")
            view.cycle = read("Cycle", [&](const std::string& text) {
                if (view.palette.empty()) throw std::runtime_error("a cycle offset without a \"Palette\" text");
                const double cycle = parseFiniteDouble(text, "cycle");
                checkCycle(cycle, "cycle");
                return cycle;
            });
    return view;
}

SeedView readSavedView(const std::string& pngPath) {
    const std::vector<PngText> texts = readPngTexts(pngPath);
    const PngText* view = nullptr;
    const PngText* seed = nullptr;
    const PngText* window = nullptr;
    for (const PngText& t : texts) {
        if (t.key == "View") view = &t;
        if (t.key == "Seed") seed = &t;
        if (t.key == "Window") window = &t;
    }
    try {
        // The "View" text comes first, as it can also carry a genome and a palette. When it is
        // there but does not read, the error stands and "Seed" and "Window" are not tried.
        if (view) return parseViewText(view->text);
        if (seed && window) return {parseSeed(seed->text, "\"Seed\" text"), parseWindow(window->text, "\"Window\" text")};
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(pngPath + ": " + e.what());
    }
    throw std::runtime_error(pngPath + ": holds no view (no \"View\" text, no \"Seed\" and \"Window\" texts): not a " +
                             "picture saved by Quorvane");
}

// Each character is replaced by exactly one, so the length stays the same: "(62.9~3*31.9435)"
// becomes "[62.9~3x31.9435]".
std::string bredFileStem(std::string_view text, std::size_t max) {
    std::string stem;
    stem.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '(': stem += '['; break;
            case ')': stem += ']'; break;
            case '*': stem += 'x'; break;
            default: stem += c;
        }
    }
    // 18 is one character of text, "@" and 16 digits; anything less would make max - 17 below zero
    // or zero.
    max = std::max<std::size_t>(max, 18);
    if (stem.size() <= max) return stem;
    // 16 digits and the closing NUL.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(text)));
    // At the default of 90 this keeps 73 characters, then "@" and 16 digits, 90 in all. The hash
    // is of `text` before the replacements.
    return stem.substr(0, max - 17) + "@" + hash;
}

// A plain seed's text is neither changed nor cut; only a bred one passes through bredFileStem,
// with its default length.
std::string keptFileStem(const SeedView& view) {
    return view.genome.empty() ? viewText(view) : bredFileStem(viewText(view));
}

}  // namespace image_util
