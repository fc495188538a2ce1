#include "camera/v4l2_stream.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>

#include "base/clocks.h"
#include "base/contract_error.h"
#include "base/debug_log.h"
#include "camera/picture_moment.h"
#include "camera/v4l2_modes.h"

namespace pelora {
namespace {

constexpr int kRequestedWidth = 1280;
constexpr int kRequestedHeight = 720;
constexpr uint32_t kRequestedBuffers = 4;
constexpr int64_t kBusyTimeoutMs = 2500;
constexpr int kBusyRetryMs = 50;
// No camera has more; beyond it a size is a driver's mistake, and its square overflows.
constexpr uint32_t kLargestDimension = 16384;

std::string errorText(int error) {
    return std::generic_category().message(error);
}

// An ioctl that a signal cannot make fail.
bool control(const UniqueFd& device, unsigned long request, void* argument) {
    int result = 0;
    do {
        result = ioctl(device.get(), request, argument);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// "29.97 pictures/s".
std::string rateText(const FrameInterval& interval) {
    if (!interval.known()) {
        return "a rate that it doesn't tell";
    }
    const int64_t hundredths = std::llround(100 * interval.rate());
    const std::string fraction = std::to_string(100 + hundredths % 100).substr(1);
    return std::to_string(hundredths / 100) + (fraction == "00" ? "" : "." + fraction) +
           " pictures/s";
}

v4l2_buffer bufferOfIndex(uint32_t index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    return buffer;
}

// The driver's time of a picture; nothing where it doesn't say by which clock.
std::optional<int64_t> stampOf(const v4l2_buffer& buffer) {
    if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
        return std::nullopt;
    }
    return int64_t{buffer.timestamp.tv_sec} * 1'000'000 + buffer.timestamp.tv_usec;
}

}  // namespace

MappedBuffer::MappedBuffer(int fd, size_t bytes, int64_t offset) : bytes_(bytes) {
    void* memory = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, offset);
    if (memory == MAP_FAILED) {
        throwContractError("mmap failed for camera buffer");
    }
    data_ = static_cast<const uint8_t*>(memory);
}

MappedBuffer::~MappedBuffer() {
    if (data_ != nullptr) {
        munmap(const_cast<uint8_t*>(data_), bytes_);
    }
}

MappedBuffer::MappedBuffer(MappedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), bytes_(other.bytes_) {}

V4l2Stream::Lease::Lease(V4l2Stream& stream, const v4l2_buffer& buffer, const CameraFrame& frame)
    : stream_(&stream),
      index_(buffer.index),
      frame_(frame),
      timeUs_(pictureMomentUs(stampOf(buffer), monotonicNowNs() / 1000, stream.waitedFor_)),
      damaged_((buffer.flags & V4L2_BUF_FLAG_ERROR) != 0) {}

V4l2Stream::Lease::~Lease() {
    if (stream_ != nullptr) {
        stream_->queue(index_);
    }
}

V4l2Stream::Lease::Lease(Lease&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)),
      index_(other.index_),
      frame_(other.frame_),
      timeUs_(other.timeUs_),
      damaged_(other.damaged_) {}

void V4l2Stream::Lease::requeue() {
    if (!std::exchange(stream_, nullptr)->queue(index_)) {
        throwContractError("VIDIOC_QBUF failed for camera: " + errorText(errno));
    }
}

V4l2Stream::V4l2Stream(const std::string& devicePath)
    : device_(open(devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {
    if (!device_) {
        throwContractError("open failed for camera device: " + errorText(errno));
    }
}

V4l2Stream::~V4l2Stream() {
    if (streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        control(device_, VIDIOC_STREAMOFF, &type);
    }
}

// What is nearest to the wish, which is whole; where a driver tells nothing, the wish itself, which
// the driver may change as it likes.
CameraMode V4l2Stream::chooseMode(const CameraWish& wish) const {
    const std::string wanted = std::to_string(wish.width) + "x" + std::to_string(wish.height) +
                               " at " + std::to_string(wish.fps) + " pictures/s";
    const std::vector<CameraMode> modes =
        offeredModes([this](unsigned long request,
                            void* argument) { return control(device_, request, argument); },
                     wish);
    const CameraMode* nearest = nearestMode(modes, wish);
    if (nearest == nullptr) {
        linuxDebugLog("V4l2CameraRecorder: asked for " + wanted +
                      ", and the driver tells nothing of what it offers");
        return {V4L2_PIX_FMT_MJPEG, wish.width, wish.height, {1, static_cast<uint32_t>(wish.fps)}};
    }
    linuxDebugLog("V4l2CameraRecorder: asked for " + wanted + ", the driver's nearest is " +
                  std::to_string(nearest->width) + "x" + std::to_string(nearest->height) + " " +
                  fourccString(nearest->pixelFormat) + " at " + rateText(nearest->interval));
    return *nearest;
}

// Of use, but not needed: a camera of another rate is recorded at its own.
void V4l2Stream::setInterval(const FrameInterval& interval) const {
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (!interval.known() || !control(device_, VIDIOC_G_PARM, &parameters) ||
        (parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) == 0) {
        return;
    }
    parameters.parm.capture.timeperframe = {interval.numerator, interval.denominator};
    if (control(device_, VIDIOC_S_PARM, &parameters)) {
        const v4l2_fract& set = parameters.parm.capture.timeperframe;
        linuxDebugLog("V4l2CameraRecorder: the camera was set to " +
                      rateText({set.numerator, set.denominator}));
    } else {
        linuxDebugLog("V4l2CameraRecorder: VIDIOC_S_PARM failed: " + errorText(errno));
    }
}

CameraFormat V4l2Stream::negotiate(const CameraWish& wish, int recordingFps) {
    CameraMode mode{V4L2_PIX_FMT_MJPEG, kRequestedWidth, kRequestedHeight, {}};
    if (!wish.empty()) {
        mode = chooseMode(wholeWish(wish, recordingFps));
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<uint32_t>(mode.width);
    format.fmt.pix.height = static_cast<uint32_t>(mode.height);
    format.fmt.pix.pixelformat = mode.pixelFormat;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (!control(device_, VIDIOC_S_FMT, &format)) {
        format = {};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (!control(device_, VIDIOC_G_FMT, &format)) {
            throwContractError("VIDIOC_S_FMT and VIDIOC_G_FMT both failed for camera");
        }
    }
    const v4l2_pix_format& granted = format.fmt.pix;
    if (granted.width < 1 || granted.width > kLargestDimension || granted.height < 1 ||
        granted.height > kLargestDimension) {
        throwContractError("camera returned invalid dimensions");
    }
    // Behind the format, which may set a rate of its own.
    setInterval(mode.interval);
    return {static_cast<int>(granted.width), static_cast<int>(granted.height), granted.pixelformat};
}

bool V4l2Stream::start(const std::atomic<bool>& stopRequested) {
    uint32_t granted = 0;
    if (!requestBuffers(stopRequested, granted)) {
        return false;
    }
    if (granted == 0) {
        throwContractError("VIDIOC_REQBUFS returned zero camera buffers");
    }
    for (uint32_t index = 0; index < granted; ++index) {
        mapAndQueue(index);
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (!control(device_, VIDIOC_STREAMON, &type)) {
        throwContractError("VIDIOC_STREAMON failed for camera");
    }
    streaming_ = true;
    return true;
}

bool V4l2Stream::requestBuffers(const std::atomic<bool>& stopRequested, uint32_t& granted) const {
    const int64_t firstAttemptMs = monotonicNowMs();
    while (!stopRequested) {
        v4l2_requestbuffers request{};
        request.count = kRequestedBuffers;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (control(device_, VIDIOC_REQBUFS, &request)) {
            granted = request.count;
            return true;
        }
        const int error = errno;
        const bool busy = error == EBUSY || error == EAGAIN;
        if (!busy || monotonicNowMs() - firstAttemptMs >= kBusyTimeoutMs) {
            throwContractError("VIDIOC_REQBUFS failed for camera: " + errorText(error));
        }
        linuxDebugLog("V4l2CameraRecorder: VIDIOC_REQBUFS busy, retrying: " + errorText(error));
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMs));
    }
    return false;
}

void V4l2Stream::mapAndQueue(uint32_t index) {
    v4l2_buffer buffer = bufferOfIndex(index);
    if (!control(device_, VIDIOC_QUERYBUF, &buffer)) {
        throwContractError("VIDIOC_QUERYBUF failed for camera");
    }
    buffers_.emplace_back(device_.get(), buffer.length, buffer.m.offset);
    if (!queue(index)) {
        throwContractError("VIDIOC_QBUF failed for camera");
    }
}

size_t V4l2Stream::largestBufferBytes() const {
    size_t largest = 0;
    for (const MappedBuffer& buffer : buffers_) {
        largest = std::max(largest, buffer.bytes());
    }
    return largest;
}

bool V4l2Stream::waitForFrame(int timeoutMs) {
    pollfd entry{device_.get(), POLLIN, 0};
    int ready = poll(&entry, 1, 0);
    waitedFor_ = ready == 0;
    if (waitedFor_) {
        ready = poll(&entry, 1, timeoutMs);
    }
    if (ready < 0) {
        if (errno == EINTR) {
            return false;
        }
        throwContractError("poll failed for camera: " + errorText(errno));
    }
    if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        throwContractError("camera device reported a poll error");
    }
    return ready > 0;
}

std::optional<V4l2Stream::Lease> V4l2Stream::dequeue() {
    v4l2_buffer buffer = bufferOfIndex(0);
    if (ioctl(device_.get(), VIDIOC_DQBUF, &buffer) != 0) {
        if (errno == EAGAIN || errno == EINTR) {
            return std::nullopt;
        }
        throwContractError("VIDIOC_DQBUF failed for camera: " + errorText(errno));
    }
    if (buffer.index >= buffers_.size()) {
        throwContractError("camera dequeued an out-of-range buffer index");
    }
    const MappedBuffer& mapped = buffers_[buffer.index];
    return Lease(*this, buffer, {mapped.data(), buffer.bytesused, mapped.bytes()});
}

bool V4l2Stream::queue(uint32_t index) const {
    v4l2_buffer buffer = bufferOfIndex(index);
    return control(device_, VIDIOC_QBUF, &buffer);
}

}  // namespace pelora
