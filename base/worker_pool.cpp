/*
 * Runs indexed jobs on threads that stay alive between batches. start and run queue one task per
 * index, loop takes tasks from the front, and runTask executes one and lowers its batch's count;
 * the task that brings it to zero wakes the waiters. One mutex guards the queue, the thread list
 * and the counting, and it is released while a job runs.
 */
#include "worker_pool.hpp"

#include <algorithm>

namespace image_util {

int workerThreads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

struct WorkerPool::Batch::State {
    std::function<void(int)> job;
    // Queued tasks not yet returned, whether waiting or running.
    int left = 0;
    std::exception_ptr failure;
};

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool;
    return pool;
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
}

int WorkerPool::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(threads_.size());
}

void WorkerPool::grow(int threads) {
    const int wanted = std::max(threads, workerThreads());
    while (static_cast<int>(threads_.size()) < wanted) threads_.emplace_back([this] { loop(); });
}

void WorkerPool::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Stopping alone does not end a worker: tasks still queued are run first.
        if (queue_.empty()) return;  // stopping, nothing left
        // A copy, whose shared pointer keeps the batch state alive once the queue entry is gone.
        const Task task = queue_.front();
        queue_.pop_front();
        runTask(task, lock);
    }
}

void WorkerPool::runTask(const Task& task, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::exception_ptr failure;
    try {
        task.batch->job(task.index);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    // The failure kept is the first to finish, not the one with the lowest index.
    if (failure && !task.batch->failure) task.batch->failure = failure;
    // done_ serves all batches, so every waiter is woken and rechecks its own count.
    if (--task.batch->left == 0) done_.notify_all();
}

void WorkerPool::waitFor(const std::shared_ptr<Batch::State>& batch, bool help) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (batch->left > 0) {
        if (help) {
            // Takes tasks of this batch only, so the caller is not held up by another batch's job.
            const auto mine = std::find_if(queue_.begin(), queue_.end(), [&](const Task& t) { return t.batch == batch; });
            if (mine != queue_.end()) {
                const Task task = *mine;
                queue_.erase(mine);
                runTask(task, lock);
                continue;
            }
        }
        done_.wait(lock);
    }
}

std::unique_ptr<WorkerPool::Batch> WorkerPool::start(int count, std::function<void(int)> job) {
    auto state = std::make_shared<Batch::State>();
    state->job = std::move(job);
    state->left = count;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        grow(count);
        for (int i = 0; i < count; ++i) queue_.push_back({state, i});
    }
    work_.notify_all();
    return std::unique_ptr<Batch>(new Batch(*this, std::move(state)));
}

void WorkerPool::Batch::wait() {
    pool_.waitFor(state_, false);
    if (state_->failure) {
        const std::exception_ptr failure = state_->failure;
        // Cleared so that a second wait() does not throw the same exception again.
        state_->failure = nullptr;
        std::rethrow_exception(failure);
    }
}

WorkerPool::Batch::~Batch() { pool_.waitFor(state_, false); }

void WorkerPool::run(int count, const std::function<void(int)>& job) {
    if (count <= 1) {
        if (count == 1) job(0);
        return;
    }
    auto state = std::make_shared<Batch::State>();
    state->job = job;
    // Index 0 runs on the calling thread and is not counted.
    state->left = count - 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        grow(0);
        for (int i = 1; i < count; ++i) queue_.push_back({state, i});
    }
    work_.notify_all();
    std::exception_ptr failure;
    try {
        job(0);
    } catch (...) {
        failure = std::current_exception();
    }
    // An exception from job(0) is held until here, because unwinding earlier could destroy data
    // the other calls still use.
    waitFor(state, true);
    // The caller's own exception wins over a worker's, even one thrown earlier.
    if (failure) std::rethrow_exception(failure);
    if (state->failure) std::rethrow_exception(state->failure);
}

}  // namespace image_util
