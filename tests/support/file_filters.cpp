// The threshold filter and the grid overlay as they work on files, with
// OpenCV: the oracle the program's in-memory filters are tested against.
#include "file_filters.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "filters.hpp"

namespace quorvane {

namespace {

cv::Mat readColour(const std::string& path) {
    // The codec's own warnings would repeat what the error below says.
    static const bool quiet = [] {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
        return true;
    }();
    (void)quiet;
    cv::Mat image;
    try {
        image = cv::imread(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        image.release();
    }
    if (image.empty()) throw std::runtime_error(path + ": missing or not a readable picture");
    return image;
}

// Encodes in memory and writes the bytes here: cv::imwrite reports success
// even when the disk fills up in the middle of the file.
void writeBack(const std::string& path, const cv::Mat& image) {
    std::vector<uchar> bytes;
    bool encoded = false;
    try {
        encoded = cv::imencode(".png", image, bytes);
    } catch (const cv::Exception&) {
        encoded = false;
    }
    if (!encoded) throw std::runtime_error(path + ": cannot encode the picture");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file) written = std::fclose(file) == 0 && written;
    if (!written) throw std::runtime_error(path + ": cannot write the picture back");
}

}  // namespace

void threshold(const std::string& path) {
    cv::Mat image = readColour(path);
    cv::threshold(image, image, 127, 255, cv::THRESH_BINARY);
    writeBack(path, image);
}

void drawLineGrid() {
    const std::string path = SCRATCH_IMAGE;
    cv::Mat image = readColour(path);
    const int size = image.cols;
    const cv::Scalar white(255, 255, 255);
    for (const int at : {size / 3, 2 * size / 3}) {
        cv::line(image, {at, 0}, {at, size}, white, 1);
        cv::line(image, {0, at}, {size, at}, white, 1);
    }
    writeBack(path, image);
}

}  // namespace quorvane
