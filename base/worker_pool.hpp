// The program's worker threads: started once, at the first parallel work,
// and kept for every later picture, save, movie frame and window frame, so
// that no work pays for starting threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace image_util {

// The number of worker threads the program's parallel work is made for:
// one per hardware thread, and 1 when the system cannot tell how many
// there are.
int workerThreads();

class WorkerPool {
public:
    // The pool every part of the program shares: workerThreads() threads
    // to start with.
    static WorkerPool& shared();

    // Work started on the pool: `count` calls job(0) .. job(count - 1), each
    // on a worker of its own as workers come free. wait() returns when all
    // have returned and rethrows the first exception one of them threw; the
    // destructor waits too (and drops the exception).
    class Batch {
    public:
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        void wait();

    private:
        friend class WorkerPool;
        struct State;
        Batch(WorkerPool& pool, std::shared_ptr<State> state) : pool_(pool), state_(std::move(state)) {}
        WorkerPool& pool_;
        std::shared_ptr<State> state_;
    };

    // Starts `count` calls of `job`; the pool grows to `count` workers when
    // it has fewer, so that all can run at once (jobs may wait on each
    // other). Throws std::system_error when a thread cannot be started.
    std::unique_ptr<Batch> start(int count, std::function<void(int)> job);

    // Calls job(0) .. job(count - 1) and returns when all have returned:
    // job(0) on the calling thread, the others on workers; the caller also
    // runs any of them no worker has taken yet, so calls from inside a job
    // cannot wait for a worker forever. Rethrows the first exception.
    void run(int count, const std::function<void(int)>& job);

    // Worker threads started so far.
    int size();

    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

private:
    struct Task {
        std::shared_ptr<Batch::State> batch;
        int index;
    };
    void grow(int threads);  // with mutex_ held
    void loop();
    // Runs `task` with `lock` (on mutex_) released, keeps its batch's first
    // failure and counts it done.
    void runTask(const Task& task, std::unique_lock<std::mutex>& lock);
    void waitFor(const std::shared_ptr<Batch::State>& batch, bool help);

    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<Task> queue_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

}  // namespace image_util
