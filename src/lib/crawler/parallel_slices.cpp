#include "lib/crawler/parallel_slices.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lk::crawler {

namespace {

// Threads that wait for slices. One caller at a time holds them (`caller_`); the threads are
// started as a caller first needs them and never stop: the process's end leaves them waiting.
class SliceThreads {
public:
    bool run(const SliceRanges& ranges, const std::function<void(size_t, size_t)>& work) {
        std::unique_lock<std::mutex> caller(caller_, std::try_to_lock);
        if (!caller.owns_lock() || !start(ranges.size())) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        ranges_ = &ranges;
        work_ = &work;
        pending_ = ranges.size();
        ++generation_;
        wake_.notify_all();
        done_.wait(lock, [this] { return pending_ == 0; });
        ranges_ = nullptr;
        work_ = nullptr;
        return true;
    }

private:
    // Called with caller_ held: no work is out while threads are added.
    bool start(size_t wanted) {
        std::lock_guard<std::mutex> lock(mutex_);
        while (threads_ < wanted) {
            try {
                std::thread([this, index = threads_, seen = generation_] { serve(index, seen); }).detach();
            } catch (const std::system_error&) {
                return false;
            }
            ++threads_;
        }
        return true;
    }

    void serve(size_t index, uint64_t seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (index >= ranges_->size()) continue;
            const auto [from, to] = (*ranges_)[index];
            const std::function<void(size_t, size_t)>& work = *work_;
            lock.unlock();
            work(from, to);
            lock.lock();
            if (--pending_ == 0) done_.notify_one();
        }
    }

    std::mutex caller_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    size_t threads_ = 0;
    uint64_t generation_ = 0;
    size_t pending_ = 0;
    const SliceRanges* ranges_ = nullptr;
    const std::function<void(size_t, size_t)>* work_ = nullptr;
};

}  // namespace

bool run_on_slice_threads(const SliceRanges& ranges, const std::function<void(size_t, size_t)>& work) {
    // Never destroyed: its threads outlive every caller, to the process's end.
    static SliceThreads* const threads = new SliceThreads();
    return threads->run(ranges, work);
}

}  // namespace lk::crawler
