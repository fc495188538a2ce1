#include "rig/guest/usb_camera.h"

#include <endian.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "base/unique_fd.h"
#include "rig/child_process.h"
#include "rig/guest/usb_camera_descriptors.h"
#include "rig/guest/vivid.h"

namespace rig {
namespace {

using Clock = std::chrono::steady_clock;
using Header = std::array<uint32_t, 12>;  // USB/IP's fixed part, big-endian on the wire

enum : uint32_t { kSubmit = 1, kUnlink = 2, kSubmitReply = 3, kUnlinkReply = 4 };
enum HeaderField { kCommand, kSequence, kDeviceId, kDirection, kEndpoint, kFlagsOrStatus, kLength };
constexpr uint32_t kDirectionIn = 1;
constexpr int32_t kStall = -32;      // -EPIPE
constexpr int32_t kUnlinked = -104;  // -ECONNRESET
constexpr size_t kPayloadHeaderBytes = 2;
constexpr const char* kController = "/sys/devices/platform/vhci_hcd.0/";

// Gives the other end of a socket to the virtual host controller, at its first free port.
void attach(int socket) {
    for (int port = 0; port < 8; ++port) {
        // Device id 1, high speed.
        const std::string line = std::to_string(port) + " " + std::to_string(socket) + " 1 3";
        const pelora::UniqueFd file(
            open((std::string(kController) + "attach").c_str(), O_WRONLY | O_CLOEXEC));
        if (write(file.get(), line.c_str(), line.size()) == static_cast<ssize_t>(line.size())) {
            return;
        }
    }
    throw std::runtime_error("vhci_hcd takes no device");
}

}  // namespace

// The camera's side of the cable. Everything but its constructor, destructor and framesSent() runs
// on its thread.
class UsbCamera::Device {
  public:
    explicit Device(const UsbCameraSettings& settings) : settings_(settings) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            throw std::runtime_error("socketpair failed");
        }
        socket_.reset(ends[0]);
        const pelora::UniqueFd kernelSide(ends[1]);
        attach(kernelSide.get());
        thread_ = std::thread([this] { serve(); });
    }
    ~Device() {
        shutdown(socket_.get(), SHUT_RDWR);
        thread_.join();
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    int framesSent() const { return framesSent_; }

  private:
    struct Transfer {
        Header header;
        size_t room;
    };

    void serve() {
        for (;;) {
            pollfd entry{socket_.get(), POLLIN, 0};
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextFrame_ - Clock::now());
            const bool streams = streaming_ && payloads_.empty() && !settings_.frames.empty();
            poll(&entry, 1, streams ? std::max(0, static_cast<int>(wait.count()) + 1) : -1);
            if (entry.revents != 0 && !handleRequest()) {
                return;
            }
            if (streams && Clock::now() >= nextFrame_) {
                packNextFrame();
            }
            while (!payloads_.empty() && !transfers_.empty()) {
                reply(transfers_.front().header, 0, payloads_.front());
                transfers_.pop_front();
                payloads_.pop_front();
                framesSent_ += payloads_.empty() ? 1 : 0;
            }
        }
    }

    bool receive(void* data, size_t bytes) {
        return recv(socket_.get(), data, bytes, MSG_WAITALL) == static_cast<ssize_t>(bytes);
    }

    void send(const Header& header, const Bytes& data) {
        Header wire = header;
        std::transform(wire.begin(), wire.end(), wire.begin(),
                       [](uint32_t value) { return htobe32(value); });
        Bytes bytes(sizeof wire);
        std::copy_n(reinterpret_cast<const uint8_t*>(wire.data()), sizeof wire, bytes.begin());
        bytes.insert(bytes.end(), data.begin(), data.end());
        ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    // `data` is what an IN transfer brings; of an OUT transfer everything was taken.
    void reply(const Header& request, int32_t status, const Bytes& data) {
        Header header{};
        header[kCommand] = kSubmitReply;
        header[kSequence] = request[kSequence];
        header[kFlagsOrStatus] = static_cast<uint32_t>(status);
        header[kLength] = request[kDirection] == kDirectionIn ? static_cast<uint32_t>(data.size())
                                                              : request[kLength];
        send(header, data);
    }

    bool handleRequest() {
        Header header{};
        if (!receive(header.data(), sizeof header)) {
            return false;
        }
        std::array<uint8_t, 8> setup{};
        std::copy_n(reinterpret_cast<const uint8_t*>(&header[10]), setup.size(), setup.begin());
        std::transform(header.begin(), header.end(), header.begin(),
                       [](uint32_t value) { return be32toh(value); });
        if (header[kCommand] == kUnlink) {
            unlink(header);
            return true;
        }
        Bytes sent(header[kDirection] == kDirectionIn ? 0 : header[kLength]);
        if (!sent.empty() && !receive(sent.data(), sent.size())) {
            return false;
        }
        if (header[kEndpoint] == usb::kStreamingEndpoint) {
            transfers_.push_back({header, header[kLength]});
        } else {
            control(header, setup);
        }
        return true;
    }

    void unlink(const Header& request) {
        const uint32_t sequence = request[kFlagsOrStatus];
        const auto found = std::find_if(
            transfers_.begin(), transfers_.end(),
            [&](const Transfer& transfer) { return transfer.header[kSequence] == sequence; });
        Header header{};
        header[kCommand] = kUnlinkReply;
        header[kSequence] = request[kSequence];
        if (found != transfers_.end()) {
            transfers_.erase(found);
            header[kFlagsOrStatus] = static_cast<uint32_t>(kUnlinked);
        }
        send(header, {});
    }

    void control(const Header& header, const std::array<uint8_t, 8>& setup) {
        const int type = setup[0];
        const int request = setup[1];
        const int value = setup[3];
        Bytes answer;
        bool known = true;
        if (type == 0x80 && request == 6) {
            answer = describe(value, setup[2]);
            known = !answer.empty();
        } else if (type == 0xA1 && setup[4] == 1 && (value == 1 || value == 2)) {
            // Every question about the streaming parameters has the one answer.
            answer = usb::streamingParameters(settings_.framesPerSecond);
        } else if (type == 0x21 && setup[4] == 1 && request == 1) {
            // To commit the parameters starts a bulk stream.
            startStreaming(value == 2);
        } else if (type == 0x02 && request == 1) {
            // The driver clears the endpoint's halt when it stops.
            startStreaming(false);
        } else if ((type & 0x80) != 0 && request == 0) {
            answer = {0, 0};
        } else {
            known = (type & 0x60) == 0 && (type & 0x80) == 0;
        }
        answer.resize(std::min<size_t>(answer.size(), header[kLength]));
        reply(header, known ? 0 : kStall, answer);
    }

    Bytes describe(int descriptorType, int number) const {
        switch (descriptorType) {
            case 1:
                return usb::deviceDescriptor();
            case 2:
                return usb::configurationDescriptor(settings_.width, settings_.height,
                                                    settings_.framesPerSecond);
            case 3:
                return usb::stringDescriptor(number);
            default:
                return {};
        }
    }

    void startStreaming(bool start) {
        streaming_ = start;
        payloads_.clear();
        nextFrame_ = Clock::now();
    }

    // A frame as payloads: a header of two bytes (its length; the frame's parity, and on the last
    // one the end of the frame) and a part of the picture.
    void packNextFrame() {
        const Bytes& frame = settings_.frames[frameNumber_ % settings_.frames.size()];
        const uint8_t parity = frameNumber_++ % 2 == 0 ? 0 : 1;
        const size_t room = usb::kPayloadBytes - kPayloadHeaderBytes;
        for (size_t at = 0; at < frame.size(); at += room) {
            const size_t count = std::min(room, frame.size() - at);
            const bool last = at + count == frame.size();
            Bytes payload{kPayloadHeaderBytes,
                          static_cast<uint8_t>(0x80 | (last ? 2 : 0) | parity)};
            const auto begin = frame.begin() + static_cast<ptrdiff_t>(at);
            payload.insert(payload.end(), begin, begin + static_cast<ptrdiff_t>(count));
            payloads_.push_back(std::move(payload));
        }
        nextFrame_ += std::chrono::microseconds(1'000'000 / settings_.framesPerSecond);
        nextFrame_ = std::max(nextFrame_, Clock::now());
    }

    const UsbCameraSettings settings_;
    pelora::UniqueFd socket_;
    bool streaming_ = false;
    size_t frameNumber_ = 0;
    Clock::time_point nextFrame_;
    std::deque<Transfer> transfers_;
    std::deque<Bytes> payloads_;
    std::atomic<int> framesSent_{0};
    std::thread thread_;
};

UsbCamera::UsbCamera(const UsbCameraSettings& settings)
    : device_(std::make_unique<Device>(settings)) {
    const bool appeared = waitUntil([this] {
        try {
            path_ = videoNode(V4L2_CAP_VIDEO_CAPTURE);
        } catch (const std::exception&) {
            return false;
        }
        return true;
    });
    if (!appeared) {
        throw std::runtime_error("uvcvideo takes no camera");
    }
}

UsbCamera::~UsbCamera() {
    unplug();
}

int UsbCamera::framesSent() const {
    return device_->framesSent();
}

void UsbCamera::unplug() {
    if (device_) {
        device_.reset();
        waitUntil([this] { return !std::filesystem::exists(path_); });
    }
}

}  // namespace rig
