#include "rig/guest/usb_camera_descriptors.h"

#include <string>

namespace rig::usb {
namespace {

constexpr uint32_t kIntervalUnitsPerSecond = 10'000'000;

void append(Bytes& bytes, const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}

// A descriptor begins with its length.
Bytes descriptor(Bytes rest) {
    rest.insert(rest.begin(), static_cast<uint8_t>(rest.size() + 1));
    return rest;
}

uint8_t low(size_t value) {
    return static_cast<uint8_t>(value & 0xFFU);
}
uint8_t high(size_t value) {
    return static_cast<uint8_t>(value >> 8U & 0xFFU);
}

uint32_t interval(int framesPerSecond) {
    return kIntervalUnitsPerSecond / static_cast<uint32_t>(framesPerSecond);
}

Bytes controlInterface() {
    const Bytes cameraTerminal =
        descriptor({0x24, 0x02, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});
    const Bytes streamingTerminal = descriptor({0x24, 0x03, 2, 0x01, 0x01, 0, 1, 0});
    const size_t total = 13 + cameraTerminal.size() + streamingTerminal.size();
    Bytes bytes = descriptor({4, 0, 0, 0, 0x0E, 1, 0, 0});
    // UVC 1.00, a clock of 48 MHz, streaming interface 1.
    append(bytes, descriptor({0x24, 0x01, 0x00, 0x01, low(total), high(total), 0x00, 0x6C, 0xDC,
                              0x02, 1, 1}));
    append(bytes, cameraTerminal);
    append(bytes, streamingTerminal);
    return bytes;
}

Bytes frameDescriptor(int width, int height, int framesPerSecond) {
    Bytes rest{0x24, 0x07, 1, 0};
    appendLittle16(rest, static_cast<unsigned>(width));
    appendLittle16(rest, static_cast<unsigned>(height));
    appendLittle32(rest, kFrameBytes);
    appendLittle32(rest, kFrameBytes * 8);
    appendLittle32(rest, kFrameBytes);
    appendLittle32(rest, interval(framesPerSecond));
    rest.push_back(1);
    appendLittle32(rest, interval(framesPerSecond));
    return descriptor(rest);
}

Bytes streamingInterface(int width, int height, int framesPerSecond) {
    const Bytes format = descriptor({0x24, 0x06, 1, 1, 1, 1, 0, 0, 0, 0});
    const Bytes frame = frameDescriptor(width, height, framesPerSecond);
    const size_t total = 14 + format.size() + frame.size();
    Bytes bytes = descriptor({4, 1, 0, 1, 0x0E, 2, 0, 0});
    append(bytes, descriptor({0x24, 0x01, 1, low(total), high(total), 0x80 | kStreamingEndpoint, 0,
                              2, 0, 0, 0, 1, 0}));
    append(bytes, format);
    append(bytes, frame);
    // Bulk, packets of 512 bytes.
    append(bytes, descriptor({5, 0x80 | kStreamingEndpoint, 0x02, 0x00, 0x02, 0}));
    return bytes;
}

}  // namespace

void appendLittle16(Bytes& bytes, unsigned value) {
    bytes.push_back(low(value));
    bytes.push_back(high(value));
}

void appendLittle32(Bytes& bytes, uint32_t value) {
    appendLittle16(bytes, value & 0xFFFFU);
    appendLittle16(bytes, value >> 16U);
}

Bytes deviceDescriptor() {
    return descriptor(
        {1, 0x00, 0x02, 0xEF, 2, 1, 64, 0x09, 0x12, 0x01, 0x00, 0x00, 0x01, 1, 2, 0, 1});
}

Bytes configurationDescriptor(int width, int height, int framesPerSecond) {
    Bytes body = descriptor({11, 0, 2, 0x0E, 3, 0, 0});
    append(body, controlInterface());
    append(body, streamingInterface(width, height, framesPerSecond));
    const size_t total = 9 + body.size();
    Bytes bytes = descriptor({2, low(total), high(total), 2, 1, 0, 0x80, 50});
    append(bytes, body);
    return bytes;
}

Bytes stringDescriptor(int number) {
    Bytes rest{3};
    if (number == 0) {
        appendLittle16(rest, 0x0409);
    } else {
        const std::string text = number == 1 ? "Test rig" : "Chart camera";
        for (const char character : text) {
            appendLittle16(rest, static_cast<unsigned char>(character));
        }
    }
    return descriptor(rest);
}

Bytes streamingParameters(int framesPerSecond) {
    Bytes bytes{1, 0, 1, 1};
    appendLittle32(bytes, interval(framesPerSecond));
    bytes.resize(18);
    appendLittle32(bytes, kFrameBytes);
    appendLittle32(bytes, kPayloadBytes);
    return bytes;
}

}  // namespace rig::usb
