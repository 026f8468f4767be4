/*
 * Runs a fixed set of threads that each wait on one condition variable for a piece of work. A
 * worker runs its piece outside the lock, then clears it and lowers the busy count. start hands a
 * piece to one idle worker; waitAll blocks until the count reaches zero and rethrows the first
 * failure; end raises the ending flag, wakes every worker and joins them.
 */
#include "base/BandWorkers.h"

#include <algorithm>
#include <utility>

#include "base/HelperError.h"
#include "base/ThreadName.h"

namespace quill {

BandWorkers::BandWorkers(const std::string& name, int count) {
    // A negative count makes no workers.
    workers_.reserve(size_t(std::max(0, count)));
    for (int i = 0; i < count; ++i) workers_.push_back(std::make_unique<Worker>());
    try {
        for (int i = 0; i < count; ++i) {
            Worker& worker = *workers_[size_t(i)];
            worker.thread = std::thread([this, &worker, label = name + std::to_string(i)] { run(worker, label); });
        }
    } catch (...) {
        // A joinable std::thread that is destroyed ends the process, so the threads already
        // started must be joined before rethrowing.
        end();  // the threads that did start
        throw;
    }
}

BandWorkers::~BandWorkers() { end(); }

void BandWorkers::end() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_)
        if (worker->thread.joinable()) worker->thread.join();
}

void BandWorkers::start(int index, std::function<void()> work) {
    if (index < 0 || index >= count()) throw PlatformError("no such band worker: " + std::to_string(index));
    {
        std::lock_guard<std::mutex> guard(lock_);
        Worker& worker = *workers_[size_t(index)];
        if (worker.work) throw PlatformError("band worker " + std::to_string(index) + " is still busy");
        worker.work = std::move(work);
        ++busy_;
    }
    wake_.notify_all();
}

void BandWorkers::waitAll() {
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [this] { return busy_ == 0; });
    if (auto failure = std::exchange(failure_, nullptr)) std::rethrow_exception(failure);
}

void BandWorkers::run(Worker& worker, const std::string& name) {
    setThreadName(name);
    std::unique_lock<std::mutex> guard(lock_);
    while (true) {
        // Ending wins over pending work, so a piece handed over but not yet begun is dropped.
        wake_.wait(guard, [&] { return ending_ || bool(worker.work); });
        if (ending_) return;
        // Copied so the piece can run without the lock while worker.work still marks the worker
        // busy for start.
        std::function<void()> work = worker.work;
        guard.unlock();
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        guard.lock();
        // Only the first failure is kept until waitAll takes it; later ones are dropped.
        if (failure && !failure_) failure_ = failure;
        worker.work = nullptr;
        --busy_;
        done_.notify_all();
    }
}

}  // namespace quill
