#pragma once
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quill {

// A few worker threads, named `<name>0`, `<name>1`, ..., that run pieces of
// one job for their owner: the owner hands a piece to each worker, goes on
// with work of its own, then waits for all of them. The threads wait while
// there is nothing to do, and are ended and joined when the object goes.
// Used by one owner thread at a time.
class BandWorkers {
public:
    BandWorkers(const std::string& name, int count);
    ~BandWorkers();
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    int count() const { return int(workers_.size()); }
    // Hands `work` to worker `index` (0 ≤ index < count()), which must have
    // finished its last piece (waitAll() since it was handed one).
    void start(int index, std::function<void()> work);
    // Waits until every worker has finished its piece; rethrows the first
    // exception a piece threw since the last waitAll().
    void waitAll();

private:
    struct Worker {
        std::function<void()> work;  // under lock_; empty while idle
        std::thread thread;
    };
    void run(Worker& worker, const std::string& name);
    // Ends the threads (a piece not yet begun is not run) and joins them.
    void end();

    std::mutex lock_;
    std::condition_variable wake_;  // a worker has work, or the workers end
    std::condition_variable done_;  // a worker finished its piece
    bool ending_ = false;           // under lock_
    int busy_ = 0;                  // under lock_: workers with a piece
    std::exception_ptr failure_;    // under lock_
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace quill
