#include "input/evdev_device.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <utility>

namespace pelora {
namespace {

static_assert(sizeof(input_event) == 24, "the kernel's records on a 64-bit machine");
static_assert(HeldKeys().size() == KEY_CNT);

constexpr size_t kBatch = 64;
// One device that sends faster than it can be read must not keep the others waiting.
constexpr int kMostBatches = 16;

// The event types that a device reports, as a bit set (bit 1 is EV_KEY).
bool kernelReportsKeys(int fd) {
    uint64_t types = 0;
    return ioctl(fd, EVIOCGBIT(0, sizeof types), &types) >= 0 && (types & (1U << EV_KEY)) != 0;
}

bool kernelStampsMonotonicTime(int fd) {
    int clock = CLOCK_MONOTONIC;
    return ioctl(fd, EVIOCSCLOCKID, &clock) == 0;
}

// Otherwise a mouse that is only moved, or a finger on a touchpad, wakes us up to some thousand
// times a second with what nobody reads, and may fill the buffer. Before Linux 4.4 it does.
void tellOfKeysAndWheelsAlone(int fd) {
    constexpr unsigned long kTypes = 1UL << EV_KEY | 1UL << EV_REL;
    constexpr unsigned long kAxes = 1UL << REL_WHEEL;
    // The kernel's mask of EV_SYN is that of the types; the marks of EV_SYN come in any case.
    for (const auto& [type, codes] : {std::pair(EV_SYN, kTypes), std::pair(EV_REL, kAxes)}) {
        input_mask mask{};
        mask.type = static_cast<uint32_t>(type);
        mask.codes_size = sizeof codes;
        mask.codes_ptr = reinterpret_cast<uintptr_t>(&codes);
        ioctl(fd, EVIOCSMASK, &mask);
    }
}

std::optional<HeldKeys> kernelHeldKeys(int fd) {
    constexpr size_t kWordBits = sizeof(unsigned long) * CHAR_BIT;
    std::array<unsigned long, (KEY_CNT + kWordBits - 1) / kWordBits> words{};
    if (ioctl(fd, EVIOCGKEY(sizeof words), words.data()) < 0) {
        return std::nullopt;
    }
    HeldKeys held;
    for (size_t code = 0; code < held.size(); ++code) {
        held[code] = (words[code / kWordBits] >> (code % kWordBits) & 1U) != 0;
    }
    return held;
}

}  // namespace

EvdevDevice::EvdevDevice(const EvdevDevices& devices, const std::string& name)
    : devices_(&devices),
      name_(name),
      fd_(open((devices.folder + "/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    reportsKeys_ =
        fd_ && (devices.reportsKeys ? devices.reportsKeys(fd()) : kernelReportsKeys(fd()));
    if (reportsKeys_) {
        tellOfKeysAndWheelsAlone(fd());
        stampsTime_ = devices.stampsMonotonicTime ? devices.stampsMonotonicTime(fd())
                                                  : kernelStampsMonotonicTime(fd());
        held_ = askHeldKeys();
    }
}

bool EvdevDevice::read(std::vector<InputEvent>& events) {
    std::array<input_event, kBatch> records{};
    bool drained = false;
    for (int batch = 0; batch < kMostBatches && !drained; ++batch) {
        const ssize_t bytes = ::read(fd(), records.data(), sizeof records);
        if (bytes < 0 && errno == EINTR) {
            continue;
        }
        if (bytes == 0 || (bytes < 0 && errno != EAGAIN)) {
            return false;  // ENODEV: it was unplugged
        }
        const int64_t nowUs = monotonicNowUs();
        // What isn't a whole record is none.
        const size_t count = bytes < 0 ? 0 : static_cast<size_t>(bytes) / sizeof(input_event);
        for (size_t index = 0; index < count; ++index) {
            take(records[index], nowUs, events);
        }
        drained = count < records.size();
    }
    if (drained && missedEvents_ && !skipsReport_) {
        tellMissedKeys(events);
    }
    return true;
}

void EvdevDevice::take(const input_event& record, int64_t nowUs, std::vector<InputEvent>& events) {
    if (record.type == EV_SYN && record.code == SYN_DROPPED) {
        missedEvents_ = true;
        skipsReport_ = true;
        return;
    }
    if (skipsReport_) {
        skipsReport_ = record.type != EV_SYN || record.code != SYN_REPORT;
        return;
    }
    if (held_ && record.type == EV_KEY && record.code < held_->size()) {
        held_->set(record.code, record.value != 0);
    }
    const int64_t stampUs =
        int64_t{record.input_event_sec} * 1'000'000 + int64_t{record.input_event_usec};
    events.push_back(
        {record.type, record.code, record.value, stampsTime_ ? std::min(stampUs, nowUs) : nowUs});
}

void EvdevDevice::tellMissedKeys(std::vector<InputEvent>& events) {
    missedEvents_ = false;
    const std::optional<HeldKeys> now = held_ ? askHeldKeys() : std::nullopt;
    if (!now) {
        return;
    }
    const int64_t nowUs = monotonicNowUs();
    for (size_t code = 0; code < now->size(); ++code) {
        if (now->test(code) != held_->test(code)) {
            events.push_back({EV_KEY, static_cast<int>(code), now->test(code) ? 1 : 0, nowUs});
        }
    }
    held_ = now;
}

std::optional<HeldKeys> EvdevDevice::askHeldKeys() const {
    return devices_->heldKeys ? devices_->heldKeys(fd()) : kernelHeldKeys(fd());
}

}  // namespace pelora
