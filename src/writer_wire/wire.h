// The messages between a host and its recording writer, and the memory that they talk about.
//
// Orders go to the writer, answers come back, over one SOCK_SEQPACKET pair: a message is one of
// the structs below, whole, and each kind has one size. Samples and pictures lie in slots of a
// sealed memfd that comes with the order to open. A slot belongs to the host until an order names
// it, then to the writer until an answer gives it back. Each side checks what the other says.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelora::wire {

// The descriptors that the writer finds open, besides 0 and 1, which are /dev/null, and 2, on which
// the dynamic linker may complain to the host until the program runs.
constexpr int kSocketFd = 3;
constexpr int kErrorOutputFd = 4;  // the host's standard error

constexpr uint32_t kPictureSlots = 4;
constexpr uint32_t kMostPictureSlots = 16;
constexpr uint32_t kAudioSlots = 16;
constexpr uint32_t kAudioSlotBytes = 32 * 1024;
constexpr size_t kPathBytes = 4096;  // PATH_MAX: no file has a longer one
constexpr size_t kPresetBytes = 12;
constexpr size_t kTextBytes = kPathBytes + 512;
// No encoder takes a larger side (H.264 ends at 16384); beyond it products of sizes overflow.
constexpr int32_t kLargestSide = 65536;
constexpr int32_t kLargestCameraSide = 16384;
// The larger of a picture in 4:2:0 and a camera's buffer, which has up to four bytes a pixel.
constexpr uint64_t kLargestSlotBytes = uint64_t{kLargestSide} * kLargestSide * 2;

enum class OrderKind : uint32_t {
    kCameraFormat = 1,  // answered by kCameraReady or kFailed
    kOpen,              // with the memfd; answered by kOpened or kFailed
    kPicture,           // answered by kPictureSlotFree
    kCameraFrame,       // answered by kCameraPicture, kNoCameraPicture or kWriteFailed
    kAudio,             // answered by kAudioSlotFree
    kClose,             // answered by kClosed or kFailed
};

enum class AnswerKind : uint32_t {
    kCameraReady = 1,
    kOpened,
    kPictureSlotFree,  // value: the slot
    kAudioSlotFree,    // value: the slot
    kCameraPicture,    // the frame was decoded and will be written
    kNoCameraPicture,  // the frame was damaged; the next may do
    kClosed,
    kFailed,       // the camera's format, opening or closing: the answer to that order
    kWriteFailed,  // a picture or sound, unasked, once: nothing is written any more, but for the
                   // end
};

struct OrderHead {
    OrderKind kind;
    uint32_t debugLog;  // whether debug lines are written from here on
};

struct CameraFormatOrder {
    static constexpr OrderKind kKind = OrderKind::kCameraFormat;
    OrderHead head;
    int32_t width;
    int32_t height;
    uint32_t pixelFormat;
    uint32_t unused;
};

struct OpenOrder {
    static constexpr OrderKind kKind = OrderKind::kOpen;
    OrderHead head;
    int32_t width;
    int32_t height;
    int32_t fps;
    int32_t audioSampleRate;
    int32_t audioChannelCount;
    uint32_t pictureSlots;
    uint64_t pictureSlotBytes;
    double crf = 23;                       // libx264's constant rate factor
    char preset[kPresetBytes] = "medium";  // and its preset, ended by NUL
    uint32_t pathBytes;
    char path[kPathBytes];
};

// A picture in 4:2:0, laid out as pictureLayout() says.
struct PictureOrder {
    static constexpr OrderKind kKind = OrderKind::kPicture;
    OrderHead head;
    uint32_t slot;
    uint32_t unused;
    int64_t frameNumber;
};

// A camera's buffer as the device filled it.
struct CameraFrameOrder {
    static constexpr OrderKind kKind = OrderKind::kCameraFrame;
    OrderHead head;
    uint32_t slot;
    uint32_t unused;
    int64_t frameNumber;
    uint64_t bytesUsed;    // the driver's claim
    uint64_t mappedBytes;  // what is there: at most the slot
};

// Interleaved S16 of the opened format.
struct AudioOrder {
    static constexpr OrderKind kKind = OrderKind::kAudio;
    OrderHead head;
    uint32_t slot;
    int32_t samplesPerChannel;
};

struct CloseOrder {
    static constexpr OrderKind kKind = OrderKind::kClose;
    OrderHead head;
};

constexpr size_t kLargestOrderBytes = sizeof(OpenOrder);

struct Answer {
    AnswerKind kind;
    uint32_t value;
};

struct FailedAnswer {
    AnswerKind kind;
    uint32_t textBytes;
    char text[kTextBytes];
};

constexpr size_t kLargestAnswerBytes = sizeof(FailedAnswer);

// Where the three planes of a picture lie in its slot. Rows begin at multiples of 32 bytes, as the
// encoder's vector code likes it.
struct PictureLayout {
    size_t lumaStrideBytes;
    size_t chromaStrideBytes;
    size_t cbOffset;
    size_t crOffset;
    size_t bytes;
};

// Both sides even, positive and at most kLargestSide.
constexpr PictureLayout pictureLayout(int32_t width, int32_t height) {
    const size_t lumaStride = (static_cast<size_t>(width) + 63) / 64 * 64;
    const size_t chromaStride = lumaStride / 2;
    const size_t lumaBytes = lumaStride * static_cast<size_t>(height);
    const size_t chromaBytes = chromaStride * static_cast<size_t>(height / 2);
    return {lumaStride, chromaStride, lumaBytes, lumaBytes + chromaBytes,
            lumaBytes + 2 * chromaBytes};
}

// What is in the memory: the audio slots, then the picture slots, each at a multiple of a page.
struct MemoryLayout {
    uint64_t pictureSlotBytes;
    uint32_t pictureSlots;

    static constexpr uint64_t audioOffset(uint32_t slot) {
        return uint64_t{slot} * kAudioSlotBytes;
    }
    constexpr uint64_t pictureStep() const { return (pictureSlotBytes + 4095) / 4096 * 4096; }
    constexpr uint64_t pictureOffset(uint32_t slot) const {
        return audioOffset(kAudioSlots) + slot * pictureStep();
    }
    constexpr uint64_t bytes() const { return pictureOffset(pictureSlots); }
};

}  // namespace pelora::wire
