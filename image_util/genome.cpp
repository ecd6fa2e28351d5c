/*
 * Reads genome texts into Genome values by recursive descent and prints them back in canonical
 * form. parseGenome() checks the length, lets a Reader consume the text in one pass from left to
 * right, and then insists that nothing is left over. A crossing holds its two parents through
 * shared pointers to const genomes, so copies of a genome share them. Malformed text ends in an
 * exception that gives the position, counted from 1.
 */
#include "genome.hpp"

#include <cmath>
#include <stdexcept>

#include "number_text.hpp"

namespace image_util {

void checkSeed(double seed, const std::string& what) {
    // Infinities and values that are not numbers stop here, which leaves zero and negative seeds
    // for the next check.
    if (!std::isfinite(seed)) throw std::runtime_error(what + " " + NumberText(seed) + " is not finite");
    if (!(seed > 0)) throw std::runtime_error(what + " " + NumberText(seed) + " is not above 0");
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A cursor over the text. One Reader serves all nested genomes, so `pos_` and `steps_` run on
// through the recursion and the step limit holds for the whole text.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // `nesting` is the number of crossings around this genome. The parents are read with
    // `bareCrossing` false, so only the outermost crossing can go without a child number.
    Genome genome(int nesting, bool bareCrossing) {
        Genome g;
        if (at() == '(') {
            const std::size_t open = pos_;
            // Nesting 0 to 31 may open a crossing and a 33rd level fails, which bounds the
            // recursion whatever the text.
            if (nesting >= MAX_GENOME_NESTING)
                fail(open, "crossings are nested more than " + std::to_string(MAX_GENOME_NESTING) + " deep");
            ++pos_;
            g.first = std::make_shared<const Genome>(genome(nesting + 1, false));
            if (at() != '*') fail(pos_, "expected \"*\" between the two parents of a crossing" + found());
            ++pos_;
            g.second = std::make_shared<const Genome>(genome(nesting + 1, false));
            if (at() != ')') fail(pos_, "expected \")\" closing the crossing opened at character " +
                                            std::to_string(open + 1) + found());
            ++pos_;
            // Besides "~", the end of the text is accepted here for an outermost bare crossing;
            // "(1*2)" passes with the flag and fails without it.
            if (at() != '~' && !(bareCrossing && nesting == 0 && pos_ == text_.size()))
                fail(pos_, "a crossing must be followed by \"~K\", the child taken of it" + found());
        } else {
            const std::size_t start = pos_;
            // Takes everything up to a structural character, so a seed such as "1e-5" or a
            // misspelt one reaches the number parser whole and is reported as a whole.
            while (pos_ < text_.size() && text_.substr(pos_, 1).find_first_of("~*()") == std::string_view::npos)
                ++pos_;
            if (pos_ == start) fail(start, "expected a seed or \"(\"" + found());
            const std::string_view seedText = text_.substr(start, pos_ - start);
            try {
                g.seed = parseFiniteDouble(seedText, "seed");
                checkSeed(g.seed, "seed");
            } catch (const std::runtime_error& e) {
                // Wraps the parser's or checkSeed()'s reason with the genome and the place where
                // the seed starts.
                fail(start, e.what());
            }
        }
        while (at() == '~') {
            ++pos_;
            const std::size_t start = pos_;
            while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
            const std::string_view k = text_.substr(start, pos_ - start);
            if (k.empty()) fail(start, "expected a child number 1 to " + std::to_string(MAX_CHILD_INDEX) +
                                           " after \"~\"" + found(start));
            if (k.front() == '0')
                fail(start, "the child number \"" + std::string(k) + "\" starts with 0 (children are 1 to " +
                                std::to_string(MAX_CHILD_INDEX) + ", written without leading zeros)");
            // With leading zeros already refused, length alone decides: 4 digits are at most 9999,
            // so the sum below cannot overflow.
            if (k.size() > 4)
                fail(start, "the child number \"" + std::string(k.substr(0, 12)) + "\" is above " +
                                std::to_string(MAX_CHILD_INDEX));
            int value = 0;
            for (char c : k) value = value * 10 + (c - '0');
            if (++steps_ > MAX_GENOME_STEPS)
                fail(start, "more than " + std::to_string(MAX_GENOME_STEPS) + " \"~K\" steps in all");
            g.steps.push_back(value);
        }
        return g;
    }

    bool atEnd() const { return pos_ == text_.size(); }
    std::size_t pos() const { return pos_; }
    std::string found() const { return found(pos_); }
    std::string found(std::size_t p) const {
        if (p >= text_.size()) return ", found the end of the text";
        const char c = text_[p];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return ", found a space (a genome has none)";
        return ", found \"" + shownText(std::string(1, c)) + "\"";
    }
    [[noreturn]] void fail(std::size_t p, const std::string& why) const {
        throw std::runtime_error("genome \"" + shownText(std::string(text_)) + "\" at character " +
                                 std::to_string(p + 1) + ": " + why);
    }

private:
    // Gives a null character past the end, which equals none of the structural characters, so
    // callers can compare without a bounds check.
    char at() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    std::string_view text_;
    std::size_t pos_ = 0;
    int steps_ = 0;
};

}  // namespace

Genome parseGenome(std::string_view text, bool bareCrossing) {
    if (text.empty()) throw std::runtime_error("genome \"\" is empty, expected a seed such as 62.9 or 62.9~3");
    if (text.size() > MAX_GENOME_TEXT)
        throw std::runtime_error("genome \"" + shownText(std::string(text.substr(0, 80))) + "\" is " +
                                 std::to_string(text.size()) + " characters long, more than " +
                                 std::to_string(MAX_GENOME_TEXT));
    Reader reader(text);
    Genome g = reader.genome(0, bareCrossing);
    // Catches what the grammar leaves behind, such as the ")" in "62.9)".
    if (!reader.atEnd()) reader.fail(reader.pos(), "unexpected text after the genome" + reader.found());
    return g;
}

// Prints the parents first and then the steps, so "(62.90*2)~3" comes back as "(62.9*2)~3". A bare
// crossing has no steps and prints without "~K".
std::string genomeText(const Genome& genome) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
    // "(" + std::string.
    std::string out;
    if (genome.isCrossing()) {
        out += '(';
        out += genomeText(*genome.first);
        out += '*';
        out += genomeText(*genome.second);
        out += ')';
    } else {
        out = NumberText(genome.seed);
    }
    for (int k : genome.steps) {
        out += '~';
        out += std::to_string(k);
    }
    return out;
}

// Follows first parents down to a plain root: "(62.9~3*31.9435)~2" gives 62.9.
double rootSeed(const Genome& genome) { return genome.isCrossing() ? rootSeed(*genome.first) : genome.seed; }

Genome childGenome(const Genome& parent, int k) {
    if (k < 1 || k > MAX_CHILD_INDEX)
        throw std::invalid_argument("child " + std::to_string(k) + " is outside 1 to " +
                                    std::to_string(MAX_CHILD_INDEX));
    // The parent stays unchanged. Child 11 of "62.9~3" has the steps 3 and 11.
    Genome child = parent;
    child.steps.push_back(k);
    return child;
}

}  // namespace image_util
