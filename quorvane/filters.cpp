/*
 * Filters that rewrite a picture file in place: each decodes the file into a matrix, changes the
 * pixels and encodes the result to the same path. Library exceptions and plain failure results
 * both end as one std::runtime_error naming the file.
 */
#include "filters.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>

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
    // An empty matrix covers both a failed read and a caught exception.
    if (image.empty()) throw std::runtime_error(path + ": missing or not a readable picture");
    return image;
}

void writeBack(const std::string& path, const cv::Mat& image) {
    bool written = false;
    try {
        written = cv::imwrite(path, image);
    } catch (const cv::Exception&) {
        written = false;
    }
    if (!written) throw std::runtime_error(path + ": cannot write the picture back");
}

}  // namespace

void threshold(const std::string& path) {
    cv::Mat image = readColour(path);
    // Only values above 127 become 255: 127 gives 0, 128 gives 255.
    cv::threshold(image, image, 127, 255, cv::THRESH_BINARY);
    writeBack(path, image);
}

void drawLineGrid() {
    const std::string path = SCRATCH_IMAGE;
    cv::Mat image = readColour(path);
    const int size = image.cols;
    const cv::Scalar white(255, 255, 255);
    // Multiplying before dividing matters: a width of 100 gives 33 and 66.
    for (const int at : {size / 3, 2 * size / 3}) {
        cv::line(image, {at, 0}, {at, size}, white, 1);
        cv::line(image, {0, at}, {size, at}, white, 1);
    }
    writeBack(path, image);
}

}  // namespace quorvane
