// A guard for tests of named pipes: code that wrongly opens a pipe waits
// for the other end forever. The guard gives up waiting after some seconds,
// opens the other end itself so that the stuck open returns, and remembers
// that it had to: the test then fails instead of hanging. It never decides
// success; a test that ends in time stops it unused.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

// Makes a named pipe at `path`; false when it cannot.
inline bool makeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0666) == 0; }

class HangGuard {
public:
    // Watches the named pipe at `fifo` for `seconds`.
    HangGuard(std::string fifo, int seconds) : fifo_(std::move(fifo)) {
        thread_ = std::thread([this, seconds] {
            std::unique_lock lock(mutex_);
            if (done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopped_; })) return;
            tripped_ = true;
            // Both ends, without waiting: one frees a stuck reader, the
            // other a stuck writer.
            readEnd_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            writeEnd_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        });
    }
    ~HangGuard() {
        stop();
        if (readEnd_ >= 0) ::close(readEnd_);
        if (writeEnd_ >= 0) ::close(writeEnd_);
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

    // Stops watching; true when the guard had to free something stuck.
    bool stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        done_.notify_all();
        if (thread_.joinable()) thread_.join();
        return tripped_;
    }

private:
    std::string fifo_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool stopped_ = false;
    std::atomic<bool> tripped_{false};
    int readEnd_ = -1, writeEnd_ = -1;
    std::thread thread_;
};

}  // namespace test_support
