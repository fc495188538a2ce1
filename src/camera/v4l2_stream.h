// A camera's stream of mapped buffers, over V4L2.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "camera/camera_modes.h"
#include "writer_wire/camera_format.h"

struct v4l2_buffer;

namespace pelora {

// One buffer's memory, mapped for reading; unmapped when destroyed.
class MappedBuffer {
  public:
    // Throws "mmap failed for camera buffer".
    MappedBuffer(int fd, size_t bytes, int64_t offset);
    ~MappedBuffer();
    MappedBuffer(MappedBuffer&& other) noexcept;
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;

    const uint8_t* data() const { return data_; }
    size_t bytes() const { return bytes_; }

  private:
    const uint8_t* data_ = nullptr;
    size_t bytes_ = 0;
};

// Lives on the camera thread. Destroying it turns streaming off, unmaps and closes.
class V4l2Stream {
  public:
    // A filled buffer, lent by the driver; goes back on every path. Must not outlive its stream.
    class Lease {
      public:
        ~Lease();
        Lease(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        const CameraFrame& frame() const { return frame_; }
        // When the camera took it, as its driver says, in microseconds of CLOCK_MONOTONIC; where it
        // says nothing that can be true, when it was dequeued.
        int64_t timeUs() const { return timeUs_; }
        // The driver knows that something is wrong with it.
        bool isDamaged() const { return damaged_; }
        // Gives the buffer back now. Throws "VIDIOC_QBUF failed for camera: <error>".
        void requeue();

      private:
        friend class V4l2Stream;
        Lease(V4l2Stream& stream, const v4l2_buffer& buffer, const CameraFrame& frame);

        V4l2Stream* stream_;  // null once given back
        uint32_t index_;
        CameraFrame frame_;
        int64_t timeUs_;
        bool damaged_;
    };

    // Throws "open failed for camera device: <error>".
    explicit V4l2Stream(const std::string& devicePath);
    ~V4l2Stream();
    V4l2Stream(const V4l2Stream&) = delete;
    V4l2Stream& operator=(const V4l2Stream&) = delete;

    // With an empty wish asks for 1280 x 720 MJPG, else for what is nearest to the wish, and takes
    // what the camera grants. `recordingFps` stands in where the wish has no rate. Throws
    // "VIDIOC_S_FMT and VIDIOC_G_FMT both failed for camera" or "camera returned invalid
    // dimensions".
    CameraFormat negotiate(const CameraWish& wish, int recordingFps);
    // Maps and queues the buffers and turns streaming on. While another program holds the device it
    // tries again for 2.5 s; false when `stopRequested` became true meanwhile. Throws the text of
    // the call that failed.
    bool start(const std::atomic<bool>& stopRequested);
    // The size of the largest buffer, after start().
    size_t largestBufferBytes() const;
    // Whether a frame came within the time; false also when interrupted by a signal. Throws "poll
    // failed for camera: <error>" or "camera device reported a poll error".
    bool waitForFrame(int timeoutMs);
    // Nothing when there is no frame after all. Throws "VIDIOC_DQBUF failed for camera: <error>" or
    // "camera dequeued an out-of-range buffer index".
    std::optional<Lease> dequeue();

  private:
    CameraMode chooseMode(const CameraWish& wish) const;
    void setInterval(const FrameInterval& interval) const;
    bool requestBuffers(const std::atomic<bool>& stopRequested, uint32_t& granted) const;
    void mapAndQueue(uint32_t index);
    bool queue(uint32_t index) const;

    UniqueFd device_;
    std::vector<MappedBuffer> buffers_;
    bool streaming_ = false;
    bool waitedFor_ = false;  // the frame that came last
};

}  // namespace pelora
