// Owners of what a PipeWire stream consists of. For .cpp files and other *_handles.h only.
#pragma once

#include <pipewire/pipewire.h>
#include <memory>
#include <utility>

namespace pelora {

struct PwStreamDeleter {
    void operator()(pw_stream* stream) const noexcept { pw_stream_destroy(stream); }
};
using PwStreamPtr = std::unique_ptr<pw_stream, PwStreamDeleter>;

// One registration of callbacks, removed in the destructor. Declare it after the object it listens
// to, and remove() it before that object is destroyed earlier: it is linked into a list that lives
// in that object. Its address is what the library keeps, so it doesn't move.
class SpaHook {
  public:
    SpaHook() = default;
    ~SpaHook() { remove(); }
    SpaHook(const SpaHook&) = delete;
    SpaHook& operator=(const SpaHook&) = delete;

    // For the pw_*_add_listener() call; once until remove().
    spa_hook* get() { return &hook_; }
    // More than once, and without a registration, does nothing.
    void remove() noexcept {
        if (hook_.link.next != nullptr) {
            spa_hook_remove(&hook_);
            hook_ = {};
        }
    }

  private:
    spa_hook hook_{};
};

// One event source of a loop. Destroyed on the loop's thread, before the loop.
class PwLoopSource {
  public:
    PwLoopSource() = default;
    PwLoopSource(pw_loop* loop, spa_source* source) : loop_(loop), source_(source) {}
    ~PwLoopSource() {
        if (source_ != nullptr) {
            pw_loop_destroy_source(loop_, source_);
        }
    }
    PwLoopSource(const PwLoopSource&) = delete;
    PwLoopSource& operator=(const PwLoopSource&) = delete;

  private:
    pw_loop* loop_ = nullptr;
    spa_source* source_ = nullptr;
};

// One dequeued buffer, given back to its stream on every path. Must not outlive the stream.
class BufferLease {
  public:
    // Takes the oldest filled buffer; empty when there is none.
    explicit BufferLease(pw_stream* stream)
        : stream_(stream), buffer_(pw_stream_dequeue_buffer(stream)) {}
    ~BufferLease() { giveBack(); }
    BufferLease(BufferLease&& other) noexcept
        : stream_(other.stream_), buffer_(std::exchange(other.buffer_, nullptr)) {}
    BufferLease& operator=(BufferLease&& other) noexcept {
        if (this != &other) {
            giveBack();
            stream_ = other.stream_;
            buffer_ = std::exchange(other.buffer_, nullptr);
        }
        return *this;
    }
    BufferLease(const BufferLease&) = delete;
    BufferLease& operator=(const BufferLease&) = delete;

    // For a buffer that its stream takes away: there is nothing to give back to.
    void forget() { buffer_ = nullptr; }

    pw_buffer* get() const { return buffer_; }
    pw_buffer* operator->() const { return buffer_; }
    explicit operator bool() const { return buffer_ != nullptr; }

  private:
    void giveBack() noexcept {
        if (buffer_ != nullptr) {
            pw_stream_queue_buffer(stream_, std::exchange(buffer_, nullptr));
        }
    }

    pw_stream* stream_;
    pw_buffer* buffer_;
};

}  // namespace pelora
