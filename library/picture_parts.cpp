/*
 * Renders one run of a square picture's PNG strips into a file of its own, and joins a folder of
 * such files into the whole PNG. Writing streams compressed bytes behind a text header, which is
 * written again at offset 0 once length and checksums are known. Joining reads and compares the
 * headers first; only then does writePngFromStrips take the data, part by part in index order,
 * while each part is checked. The writer and the header reader both get rows and strips from
 * partSpan, so its arithmetic is part of the file format. Each part is opened twice, and device
 * and inode tie the two openings together.
 */
#include "picture_parts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <vector>

#include "file_output.hpp"
#include "number_text.hpp"
#include "png_file.hpp"
#include "strip_check.hpp"
#include "supersample.hpp"

namespace image_util {

namespace {

// FORMAT_WORDS must stay the beginning of FORMAT_LINE: readPartHeader reports a file that starts
// with the words but has another first line as a part of another format, and anything else as no
// part file.
constexpr const char* FORMAT_LINE = "Quorvane picture part 1";
constexpr const char* FORMAT_WORDS = "Quorvane picture part ";
// A header is a few hundred bytes; this bounds what is read of a file that
// only looks like one.
constexpr std::size_t MAX_HEADER_BYTES = 4096;
// Bytes copied or written at a time: large enough that system calls cost
// little, small enough to stay a fixed amount of memory.
constexpr std::size_t COPY_BYTES = std::size_t{1} << 20;
// The most parts a picture is made in: far more than any cluster runs at
// once, and a 65535-pixel picture has no more strips than this anyway.
constexpr int MAX_PARTS = 100000;

// Takes the reason from errno, so call it straight after the failed call, before another call such
// as close can change errno.
std::string systemError(const std::string& path, const std::string& what) {
    return path + ": " + what + " (" + std::strerror(errno) + ")";
}

// Row before column, first corner before second. readPartHeader hands this text to parseWindow,
// and the join compares the views read back, so the order must match on both sides.
std::string windowText(const ZoomWindow& w) {
    return NumberText(w.first.row) + "," + NumberText(w.first.col) + "," + NumberText(w.second.row) + "," +
           NumberText(w.second.col);
}

// Called twice for each part, first with zeros for the three numbers and then with the real ones;
// both texts must have the same length. The order of the lines is the order of KEYS in
// readPartHeader, so a line added or moved here has to change there too.
std::string headerText(const View& v, const PartIndex& part, const PartSpan& span, std::uint64_t dataBytes,
                       std::uint32_t adler, std::uint32_t crc) {
    char numbers[128];
    // Twenty digits hold the largest 64-bit number, 18446744073709551615, and eight hex digits
    // hold 32 bits, so no value can widen a line. The three lines take 69 characters and a
    // terminator, well within the buffer.
    std::snprintf(numbers, sizeof numbers, "Data bytes: %020" PRIu64 "\nAdler-32: %08" PRIx32 "\nCRC-32: %08" PRIx32 "\n",
                  dataBytes, adler, crc);
    // A view in a palette adds it to the seed's line as a view text does
    // (";palette=P;cycle=F"); a plain view's header is as it always was.
    const std::string text = viewText(v);
    // Everything from the first ";" on is taken, the ";" included; readPartHeader splits the
    // seed's line at its first ";" again.
    const std::size_t semicolon = text.find(';');
    const std::string palette = semicolon == std::string::npos ? "" : text.substr(semicolon);
    // The numbers end with their own line break, so the last "\n" makes the empty line that closes
    // the header.
    return std::string(FORMAT_LINE) + "\nSeed: " + treeText(v) + palette + "\nWindow: " + windowText(v.window) +
           "\nSize: " + std::to_string(v.size) + "\nThresholded: " + (v.style.thresholded ? "yes" : "no") +
           "\nSupersample: " + std::to_string(v.style.supersample) + "\nPart: " + std::to_string(part.index) + "/" +
           std::to_string(part.count) + "\nRows: " + std::to_string(span.firstRow) + "-" +
           std::to_string(span.endRow) + "\nStrips: " + std::to_string(span.firstStrip) + "-" +
           std::to_string(span.endStrip) + "\n" + numbers + "\n";
}

// The picture as messages name it.
std::string pictureText(const View& v) {
    return viewText(v) + " at " + std::to_string(v.size) + " x " + std::to_string(v.size) + ", supersample " +
           std::to_string(v.style.supersample) + (v.style.thresholded ? ", thresholded" : "");
}

std::string partText(const PartIndex& p) { return std::to_string(p.index) + "/" + std::to_string(p.count); }

// A file descriptor that is closed when it goes away.
class Fd {
public:
    // Takes over the descriptor: the caller must not close it as well.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, and the second close could hit a file opened in
    // between.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens `path` for reading without waiting (a named pipe without a writer
// would hold the join forever): only a regular file, whose status is put
// in `info`. Throws std::runtime_error naming the file and the reason.
int openPart(const std::string& path, struct stat& info) {
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile, and O_NOCTTY keeps a
    // terminal found at the path from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw std::runtime_error(systemError(path, "cannot open"));
    // The status comes from the open descriptor, not from the path, so the file tested here is the
    // one read later even if the path is given to another file.
    if (::fstat(fd, &info) != 0) {
        // close can overwrite errno, so the error of fstat is kept for the message.
        const int error = errno;
        ::close(fd);
        errno = error;
        throw std::runtime_error(systemError(path, "cannot read"));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw std::runtime_error(path + ": not a part file (" +
                                 (S_ISDIR(info.st_mode)    ? "a folder"
                                  : S_ISFIFO(info.st_mode) ? "a named pipe"
                                  : S_ISCHR(info.st_mode)  ? "a character device"
                                  : S_ISBLK(info.st_mode)  ? "a block device"
                                  : S_ISSOCK(info.st_mode) ? "a socket"
                                                           : "something else") +
                                 ", not a regular file)");
    }
    // The caller owns the descriptor from here; both callers put it into an Fd at once.
    return fd;
}

// Reads up to `n` bytes; fewer only at the end of the file.
std::size_t readUpTo(int fd, std::uint8_t* data, std::size_t n, const std::string& path) {
    std::size_t got = 0;
    // One read may return fewer bytes than asked for without being at the end, so it is repeated
    // until the block is full or read returns 0. Callers can therefore take a short count as the
    // end of the file.
    while (got < n) {
        const ssize_t r = ::read(fd, data + got, n - got);
        // A signal interrupted the call before anything was read; that is no error of the file.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw std::runtime_error(systemError(path, "cannot read"));
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// A number on a header line, whole and in range.
long long headerNumber(const std::string& text, const std::string& what, long long low, long long high) {
    return parseInteger(text, what, low, high);
}

// "A-B" as two numbers.
std::pair<long long, long long> headerRange(const std::string& text, const std::string& what) {
    // "0-582" gives 0 and 582. The upper limit is only a coarse one: readPartHeader compares both
    // numbers with the exact ones from partSpan.
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos) throw std::runtime_error(what + " \"" + text.substr(0, 40) + "\" is not FIRST-END");
    return {parseInteger(text.substr(0, dash), what, 0, 1LL << 40),
            parseInteger(text.substr(dash + 1), what, 0, 1LL << 40)};
}

std::uint32_t headerHex(const std::string& text, const std::string& what) {
    // Checked before std::stoul, which would accept a sign, leading blanks or "0x" and stop
    // quietly at the first other character. Its own exceptions are not std::runtime_error, so
    // readPartHeader would not catch them and add the file and line. Eight digits are at most
    // ffffffff, so the cast loses nothing.
    if (text.size() != 8 || text.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw std::runtime_error(what + " \"" + text.substr(0, 40) + "\" is not 8 lower-case hex digits");
    return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
}

}  // namespace

PartIndex parsePartIndex(const std::string& text) {
    const std::string shown = "--part \"" + text.substr(0, 40) + "\"";
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) throw std::runtime_error(shown + " is not I/K (part I of K, I from 0 to K - 1)");
    PartIndex p;
    try {
        // The index may be as large as MAX_PARTS here and is compared with the count afterwards,
        // so that "3/3" gets the message that parts are numbered from 0 to 2 rather than one about
        // a number out of range.
        p.count = static_cast<int>(parseInteger(text.substr(slash + 1), "part count", 1, MAX_PARTS));
        p.index = static_cast<int>(parseInteger(text.substr(0, slash), "part", 0, MAX_PARTS));
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(shown + ": " + e.what());
    }
    if (p.index >= p.count)
        throw std::runtime_error(shown + ": part " + std::to_string(p.index) + " of " + std::to_string(p.count) +
                                 " does not exist; parts are numbered from 0 to " + std::to_string(p.count - 1));
    return p;
}

PartSpan partSpan(int size, const PartIndex& part) {
    const int strips = pngStripCount(size, size);
    const int rows = pngStripRows(size);
    if (part.count > strips)
        throw std::runtime_error("a picture of " + std::to_string(size) + " x " + std::to_string(size) + " pixels is " +
                                 std::to_string(strips) + (strips == 1 ? " strip" : " strips") + " of " +
                                 std::to_string(rows) + " rows, so it is made in at most " + std::to_string(strips) +
                                 (strips == 1 ? " part" : " parts") + ", not " + std::to_string(part.count));
    PartSpan s;
    // Rounding down spreads the strips evenly: 10 strips in 4 parts give 0-2, 2-5, 5-7 and 7-10. A
    // part's end is the same expression as the next part's start, so there are no gaps or
    // overlaps, and since the count is at most the number of strips, no part is empty. The product
    // is made in long long because index times strips can exceed an int.
    s.firstStrip = static_cast<int>(static_cast<long long>(part.index) * strips / part.count);
    s.endStrip = static_cast<int>(static_cast<long long>(part.index + 1) * strips / part.count);
    s.firstRow = s.firstStrip * rows;
    // The last strip may be shorter than the others. With 1200 rows and strips of 582, three
    // strips would end at row 1746, which is cut to 1200.
    s.endRow = std::min(size, s.endStrip * rows);
    return s;
}

void writePicturePart(const std::string& path, const View& view, const PartIndex& part, Mt19937& rng,
                      const Progress& progress) {
    // Worked out before writeFile is called, so a count the picture cannot be split into throws
    // before `path` is touched.
    const PartSpan span = partSpan(view.size, part);
    writeFile(
        path,
        [&](FileOutput& out) {
            // The header with room for the numbers, then the data, then the
            // header again with them.
            std::string header = headerText(view, part, span, 0, 0, 0);
            // Zeros stand in for the numbers; this only moves the data to its final offset.
            out.write(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
            std::vector<std::uint8_t> buffer;
            buffer.reserve(COPY_BYTES);
            std::uint64_t bytes = 0;
            uLong crc = crc32(0L, nullptr, 0);
            // Receives the compressed bytes in pieces of whatever size the encoder hands over.
            // Checksum and length are taken over the pieces as they come, so they do not depend on
            // how the buffer cuts them.
            const ByteSink sink = [&](const std::uint8_t* data, std::size_t n) {
                crc = crc32_z(crc, data, n);
                bytes += n;
                while (n > 0) {
                    // Takes no more than the buffer has room for, so it never grows past
                    // COPY_BYTES. With 1,000,000 bytes waiting and 100,000 arriving, 48,576 fill
                    // the block, which is written, and the other 51,424 begin the next.
                    const std::size_t take = std::min(n, COPY_BYTES - buffer.size());
                    buffer.insert(buffer.end(), data, data + take);
                    data += take;
                    n -= take;
                    if (buffer.size() == COPY_BYTES) {
                        out.write(buffer.data(), buffer.size());
                        buffer.clear();
                    }
                }
            };
            const BandSource bands =
                viewBands(view, view.size, view.style, rng);
            const std::uint32_t adler =
                compressPngStrips(view.size, view.size, span.firstStrip, span.endStrip, bands, sink, progress);
            // What is left is less than a full block and would be lost without this write.
            out.write(buffer.data(), buffer.size());
            // Same view, part and span as before, so only the fixed-width numbers differ and the
            // header ends exactly where the data starts. A length that changed would overwrite
            // data or leave a gap.
            header = headerText(view, part, span, bytes, adler, static_cast<std::uint32_t>(crc));
            out.writeAt(0, reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
        },
        "cannot write the part");
}

// Parses the lines in their fixed order, then recomputes what can be derived from them and
// compares. The descriptor is closed on return, so a join of many parts has at most one part file
// open at a time.
PartHeader readPartHeader(const std::string& path) {
    struct stat info {};
    Fd fd(openPart(path, info));
    PartHeader h;
    h.device = static_cast<std::uint64_t>(info.st_dev);
    h.inode = static_cast<std::uint64_t>(info.st_ino);
    std::vector<std::uint8_t> head(MAX_HEADER_BYTES);
    // A short file shrinks the block to what was read. In a longer one the text runs on into the
    // deflate data, so every search below goes forward from `at` and stops at the line it needs.
    head.resize(readUpTo(fd.get(), head.data(), head.size(), path));
    const std::string text(head.begin(), head.end());
    const std::string format = text.substr(0, text.find('\n'));
    if (format != FORMAT_LINE) {
        if (format.rfind(FORMAT_WORDS, 0) == 0)
            throw std::runtime_error(path + ": a part file of another format (\"" + format.substr(0, 60) +
                                     "\"), not \"" + FORMAT_LINE + "\"");
        throw std::runtime_error(path + ": not a part file (it does not start with \"" + FORMAT_LINE + "\")");
    }
    // The lines after the format line, in order.
    static const char* const KEYS[] = {"Seed",  "Window", "Size",       "Thresholded", "Supersample", "Part",
                                       "Rows", "Strips", "Data bytes", "Adler-32",    "CRC-32"};
    // Past the format line and its line break. If the file ends without that break, `at` lies
    // beyond the text, find returns npos, and the loop reports that the header ends before "Seed".
    std::size_t at = format.size() + 1;
    std::pair<long long, long long> rows, strips;
    for (std::size_t k = 0; k < std::size(KEYS); ++k) {
        const std::string where = path + ": damaged part file header, line " + std::to_string(k + 2);
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) throw std::runtime_error(where + ": the header ends before \"" + KEYS[k] + "\"");
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::string key = std::string(KEYS[k]) + ": ";
        // Since the order is fixed, a missing, repeated or swapped line shows up here as the wrong
        // key.
        if (line.rfind(key, 0) != 0)
            throw std::runtime_error(where + ": \"" + line.substr(0, 60) + "\" where \"" + key + "...\" belongs");
        const std::string value = line.substr(key.size());
        try {
            // The case numbers are positions in KEYS; the two must be changed together.
            switch (k) {
                case 0:
                    // "62.9;palette=P;cycle=F" is split into the seed "62.9" and the suffix
                    // "palette=P;cycle=F". Without a ";" the whole value is the seed.
                    parseTreeText(value.substr(0, value.find(';')), "seed", h.view);
                    if (value.find(';') != std::string::npos)
                        readPaletteSuffix(value.substr(value.find(';') + 1), h.view);
                    break;
                case 1: h.view.window = parseWindow(value, "window"); break;
                case 2: h.view.size = static_cast<int>(headerNumber(value, "size", 1, MAX_RENDER_SIZE)); break;
                case 3:
                    if (value != "yes" && value != "no")
                        throw std::runtime_error("\"" + value.substr(0, 40) + "\" is neither yes nor no");
                    h.view.style.thresholded = value == "yes";
                    break;
                case 4:
                    h.view.style.supersample =
                        static_cast<int>(headerNumber(value, "supersample", 1, MAX_SUPERSAMPLE));
                    break;
                case 5: h.part = parsePartIndex(value); break;
                case 6: rows = headerRange(value, "rows"); break;
                case 7: strips = headerRange(value, "strips"); break;
                case 8:
                    // parseInteger sees only the value, so the width that headerText keeps is
                    // checked separately.
                    if (value.size() != 20) throw std::runtime_error("the data's length is not 20 digits");
                    h.dataBytes = static_cast<std::uint64_t>(headerNumber(value, "data bytes", 0, 1LL << 50));
                    break;
                case 9: h.adler = headerHex(value, "Adler-32"); break;
                case 10: h.crc = headerHex(value, "CRC-32"); break;
            }
        } catch (const std::runtime_error& e) {
            // The parsers know only the value; the file and line are added here, once for all
            // cases.
            throw std::runtime_error(where + ": " + e.what());
        }
    }
    // `at` is now just after the CRC-32 line. If the text ends there, compare finds nothing to
    // match and the header is refused too.
    if (text.compare(at, 1, "\n") != 0)
        throw std::runtime_error(path + ": damaged part file header: no empty line after \"CRC-32\"");
    h.dataOffset = at + 1;
    try {
        // The span is computed, not taken from the header; the Rows and Strips lines serve only as
        // a cross-check against it below.
        h.span = partSpan(h.view.size, h.part);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": damaged part file header: part " + partText(h.part) + ": " + e.what());
    }
    if (rows != std::pair<long long, long long>{h.span.firstRow, h.span.endRow} ||
        strips != std::pair<long long, long long>{h.span.firstStrip, h.span.endStrip})
        throw std::runtime_error(path + ": damaged part file header: its rows and strips are not those of part " +
                                 partText(h.part) + " of a " + std::to_string(h.view.size) + " x " +
                                 std::to_string(h.view.size) + " picture (rows " + std::to_string(h.span.firstRow) +
                                 "-" + std::to_string(h.span.endRow) + ", strips " +
                                 std::to_string(h.span.firstStrip) + "-" + std::to_string(h.span.endStrip) + ")");
    // The data's length decides how much is read and copied: it must be
    // what the part's strips can compress into, never more.
    const std::uint64_t most = pngStripsMaxBytes(h.view.size, h.view.size, h.span.firstStrip, h.span.endStrip);
    if (h.dataBytes == 0 || h.dataBytes > most)
        throw std::runtime_error(path + ": damaged part file header: " + std::to_string(h.dataBytes) +
                                 " bytes of data, where part " + partText(h.part) + " of a " +
                                 std::to_string(h.view.size) + " x " + std::to_string(h.view.size) +
                                 " picture compresses into 1 to " + std::to_string(most));
    const std::uint64_t fileBytes = static_cast<std::uint64_t>(info.st_size);
    // The length must match exactly, so a part copied incompletely and one with bytes appended are
    // both found before the join writes anything. The sum cannot overflow: the data is at most
    // 2^50 bytes and the header lies within MAX_HEADER_BYTES.
    if (fileBytes < h.dataOffset + h.dataBytes)
        throw std::runtime_error(path + ": the part is cut short: its header says " + std::to_string(h.dataBytes) +
                                 " bytes of data, the file holds " + std::to_string(fileBytes - h.dataOffset));
    if (fileBytes > h.dataOffset + h.dataBytes)
        throw std::runtime_error(path + ": the part has " + std::to_string(fileBytes - h.dataOffset - h.dataBytes) +
                                 " bytes more than its header says");
    return h;
}

void joinPictureParts(const std::string& dir, const std::string& path, const Progress& progress) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code forms a failure ends the loop instead of throwing, and the test after it
    // tells that from the real end of the folder.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;  // hidden, and files still being written
        names.push_back(name);
    }
    if (error) throw std::runtime_error(dir + ": cannot read the folder of parts (" + error.message() + ")");
    if (names.empty()) throw std::runtime_error(dir + ": holds no part files");
    // Folders are listed in no fixed order; sorting makes the first file, and so the file a
    // message blames, the same on every run.
    std::sort(names.begin(), names.end());

    struct Found {
        std::string file;
        PartHeader header;
    };
    std::vector<Found> parts;  // by part index once checked
    // Part index to position in `found`, which is in name order.
    std::map<int, std::size_t> byIndex;
    std::vector<Found> found;
    for (const std::string& name : names) {
        const std::string file = (fs::path(dir) / name).string();
        PartHeader h = readPartHeader(file);
        // Comparing with the first file is enough: parts that all agree with it agree with each
        // other.
        if (!found.empty()) {
            const Found& first = found.front();
            if (!(h.view == first.header.view))
                throw std::runtime_error(file + ": a part of another picture (" + pictureText(h.view) + ") than " +
                                         first.file + " (" + pictureText(first.header.view) + ")");
            if (h.part.count != first.header.part.count)
                throw std::runtime_error(file + ": part " + partText(h.part) + ", while " + first.file + " is part " +
                                         partText(first.header.part) + ": made with another number of parts");
        }
        if (const auto twin = byIndex.find(h.part.index); twin != byIndex.end())
            throw std::runtime_error(file + ": a second file for part " + partText(h.part) + ", beside " +
                                     found[twin->second].file);
        // The size before push_back is the position this part is about to get.
        byIndex[h.part.index] = found.size();
        found.push_back({file, h});
    }
    // `found` is not empty here: there was at least one name, and each name either added a part or
    // threw.
    const View view = found.front().header.view;
    const int count = found.front().header.part.count;
    // Goes by index, not by name, since "p10" sorts before "p2". Indices are below the count and
    // unique, so once none is missing `parts` holds exactly `count` entries in picture order.
    for (int i = 0; i < count; ++i) {
        const auto it = byIndex.find(i);
        if (it == byIndex.end())
            throw std::runtime_error(dir + ": part " + partText({i, count}) + " is missing (" +
                                     std::to_string(found.size()) + " of " + std::to_string(count) + " parts found)");
        parts.push_back(found[it->second]);
    }

    // The picture the headers name, rendered here a few rows at a time: the
    // first and last rows of every part must be its rows, so that the
    // texts the file carries name the picture it holds.
    Mt19937 rng;
    const BandSource render = viewBands(view, view.size, view.style, rng);
    const std::size_t stride = 3 * static_cast<std::size_t>(view.size);
    std::vector<std::uint8_t> rendered(2 * stride);
    // Returns row y as the encoder filters it, which needs the row above: for y = 582 rows 581 and
    // 582 are rendered and the second starts at `stride`. Row 0 has none above it, so it is
    // rendered alone at the start of the buffer.
    const auto renderedRow = [&](int y) {
        render(std::max(0, y - 1), y + 1, rendered.data());
        return pngFilteredRow(view.size, view.size, y > 0 ? rendered.data() : nullptr,
                              y > 0 ? rendered.data() + stride : rendered.data());
    };
    writePngFromStrips(
        path, view.size, view.size, viewTexts(view),
        [&](const ByteSink& sink) {
            std::uint32_t adler = 1;  // of nothing
            std::vector<std::uint8_t> block(COPY_BYTES);
            for (std::size_t i = 0; i < parts.size(); ++i) {
                // Asked between parts, so a request to stop takes effect only after the current
                // part is copied.
                if (progress && i > 0 && !progress(static_cast<long long>(i), count)) throw Cancelled();
                const Found& p = parts[i];
                struct stat info {};
                Fd fd(openPart(p.file, info));
                // The header was read through an earlier descriptor. If the path now leads to
                // another file, the offset, length and checksums kept from that header do not
                // apply to it.
                if (static_cast<std::uint64_t>(info.st_dev) != p.header.device ||
                    static_cast<std::uint64_t>(info.st_ino) != p.header.inode)
                    throw std::runtime_error(p.file + ": was replaced by another file while the parts were joined");
                if (::lseek(fd.get(), static_cast<off_t>(p.header.dataOffset), SEEK_SET) < 0)
                    throw std::runtime_error(systemError(p.file, "cannot read"));
                const std::string notThePart = p.file + ": the part's data is not part " + partText(p.header.part) +
                                               " of " + pictureText(view) + ": ";
                StripCheck check(view.size, view.size, p.header.span.firstStrip, p.header.span.endStrip);
                // A part whose data does not check is read to its end all the
                // same: a CRC-32 that differs tells damage from a part made
                // for something else.
                uLong crc = crc32(0L, nullptr, 0);
                std::string fault;
                for (std::uint64_t left = p.header.dataBytes; left > 0;) {
                    // The minimum is taken in 64 bits before narrowing, and never passes the
                    // part's data length.
                    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
                    const std::size_t got = readUpTo(fd.get(), block.data(), want, p.file);
                    if (got < want)
                        throw std::runtime_error(p.file + ": the part was cut short while it was being joined");
                    crc = crc32_z(crc, block.data(), got);
                    if (fault.empty()) {
                        try {
                            // The check comes before the sink, so a block it refuses is not passed
                            // on. After the first fault neither gets more data, while the CRC-32
                            // above still covers the rest.
                            check.feed(block.data(), got);
                            sink(block.data(), got);
                        } catch (const StripCheck::Fault& e) {
                            fault = e.what();
                        }
                    }
                    left -= got;
                }
                // Tested before the fault is reported: damaged bytes usually break the strips too,
                // and only with a matching CRC-32 does a fault mean that the data was made for
                // something else.
                if (static_cast<std::uint32_t>(crc) != p.header.crc)
                    throw std::runtime_error(p.file + ": the part's data is damaged (its CRC-32 is not the one its "
                                                      "header gives)");
                std::uint32_t partAdler = 1;
                if (fault.empty()) {
                    try {
                        partAdler = check.finish();
                    } catch (const StripCheck::Fault& e) {
                        fault = e.what();
                    }
                }
                if (!fault.empty()) throw std::runtime_error(notThePart + fault);
                char sums[64];
                std::snprintf(sums, sizeof sums, "%08" PRIx32 ", its header says %08" PRIx32, partAdler,
                              p.header.adler);
                // The CRC-32 covers the compressed bytes; this compares the checksum of the rows
                // they unpack to, which is the value that goes into the joined checksum.
                if (partAdler != p.header.adler)
                    throw std::runtime_error(p.file + ": the part's data is damaged or its header edited: the "
                                                      "Adler-32 of its rows is " + sums);
                // A part of a single row has the same first and last row, which is then compared
                // twice as the first. Filtered rows are compared, so the last row of the part
                // before is not needed.
                for (const int y : {p.header.span.firstRow, p.header.span.endRow - 1}) {
                    const bool first = y == p.header.span.firstRow;
                    if (renderedRow(y) != (first ? check.firstRow() : check.lastRow()))
                        throw std::runtime_error(notThePart + "its row " + std::to_string(y) +
                                                 " is not that picture's (made from another view, or its header "
                                                 "edited)");
                }
                // Joining two Adler-32 sums needs the length of the second piece: each row is 3
                // bytes a pixel and one filter byte. At size 1200 that is 3601 bytes a row, so 582
                // rows count 2,095,782. The order of the parts matters to the result.
                adler = adler32Join(adler, partAdler,
                                    static_cast<std::uint64_t>(p.header.span.endRow - p.header.span.firstRow) *
                                        (stride + 1));
            }
            // The answer is not used: all parts have been passed on by now, so there is nothing
            // left to stop.
            if (progress) progress(count, count);
            return adler;
        });
}

}  // namespace image_util
