// Hands items from one thread to another through a short queue: the reader
// that converts frames ahead of the filter, and the writer that converts and
// writes them behind it. At most `depth` items are in flight, from the
// producer's wait for room (while it makes the item) until the consumer
// releases it, so memory stays a known number of frames whatever the two
// sides' speeds; the storage of released items is kept for the producer's
// next item, so that a steady run allocates nothing after its first frames.
//
// One producer, one consumer. The producer ends the stream with close() (the
// consumer drains what is queued); the consumer gives up with stop() (the
// producer's next wait returns false). A fault of either side is kept, the
// first one only, for the other side to raise.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace bd::video {

template <class T>
class Handoff {
public:
    explicit Handoff(size_t depth) : depth_(depth) {}

    // Producer: waits until an item may be started, or the consumer stopped,
    // or a fault is kept. True when there is room and no fault: the item
    // counts as in flight from here on.
    bool wait_for_room() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return in_flight_ < depth_ || stopped_ || error_; });
        if (stopped_ || error_) return false;
        ++in_flight_;
        return true;
    }
    // Storage for the next item: a released one, or a new one.
    T spare() {
        std::lock_guard lock(mutex_);
        if (spares_.empty()) return T{};
        T item = std::move(spares_.back());
        spares_.pop_back();
        return item;
    }
    // The item started by the last wait_for_room().
    void push(T&& item) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(item));
        }
        changed_.notify_all();
    }
    // No more items; the consumer still gets the queued ones.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }
    bool closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // Consumer: the next item, in order; false once closed and drained. The
    // item counts as in flight until release().
    bool pop(T& out) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !queue_.empty() || closed_; });
        if (queue_.empty()) return false;
        out = std::move(queue_.front());
        queue_.pop_front();
        return true;
    }
    // Ends an item popped earlier and keeps `storage` for a later item.
    void release(T&& storage) {
        {
            std::lock_guard lock(mutex_);
            --in_flight_;
            keep_locked(std::move(storage));
        }
        changed_.notify_all();
    }
    // Ends an item popped earlier whose storage the consumer keeps.
    void release() {
        {
            std::lock_guard lock(mutex_);
            --in_flight_;
        }
        changed_.notify_all();
    }
    // Keeps storage that was never in flight.
    void keep(T&& storage) {
        std::lock_guard lock(mutex_);
        keep_locked(std::move(storage));
    }
    // The consumer is gone: the producer stops at its next wait.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

    // Either side: keeps the first fault.
    void fail(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (!error_) error_ = std::move(error);
        }
        changed_.notify_all();
    }
    std::exception_ptr error() {
        std::lock_guard lock(mutex_);
        return error_;
    }
    // The fault, handed over once.
    std::exception_ptr take_error() {
        std::lock_guard lock(mutex_);
        return std::exchange(error_, nullptr);
    }

private:
    // Storage kept for reuse: the caller's frame swapped out of a read, or a
    // frame the stream released, waits here for the producer's next item.
    static constexpr size_t kSpares = 2;

    void keep_locked(T&& storage) {
        if (spares_.size() < kSpares) spares_.push_back(std::move(storage));
    }

    const size_t depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> queue_;  // all guarded by mutex_
    std::vector<T> spares_;
    size_t in_flight_ = 0;
    bool closed_ = false;
    bool stopped_ = false;
    std::exception_ptr error_;
};

}  // namespace bd::video
