// Records pictures and a tone at life's pace until the disk is full, it is killed, or the power is
// cut.
//
//   disk_recorder FILE FPS PROGRESS     writes into PROGRESS how many pictures there were
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

#include "writer_client/recording_writer.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kRate = 48000;

void record(const char* path, int fps, std::FILE* progress) {
    pelora::RecordingWriter writer;
    writer.open(path, kWidth, kHeight, fps, kRate, 2);
    std::vector<uint8_t> picture(size_t{3} * kWidth * kHeight);
    std::vector<int16_t> sound(2 * static_cast<size_t>(kRate / fps));
    const auto start = std::chrono::steady_clock::now();
    uint32_t noise = 1;
    for (int number = 0;; ++number) {
        for (size_t i = 0; i < picture.size(); ++i) {
            noise = noise * 1664525 + 1013904223;
            picture[i] =
                static_cast<uint8_t>(i < picture.size() / 4 ? noise >> 24 : 90 + number % 50);
        }
        writer.writeVideoFrameRgb24(picture.data(), 3 * kWidth);
        for (size_t i = 0; i < sound.size(); ++i) {
            sound[i] = static_cast<int16_t>(8000 * std::sin(0.03 * static_cast<double>(i)));
        }
        writer.writeAudioFrameInterleavedS16(sound.data(), kRate / fps, 2, kRate);
        std::rewind(progress);
        std::fprintf(progress, "%9d\n", number + 1);
        std::fflush(progress);
        std::this_thread::sleep_until(start +
                                      (number + 1) * std::chrono::microseconds(1'000'000) / fps);
    }
}

}  // namespace

int main(int argumentCount, char** arguments) {
    if (argumentCount != 4) {
        return 2;
    }
    std::FILE* progress = std::fopen(arguments[3], "w");
    if (progress == nullptr) {
        return 2;
    }
    try {
        record(arguments[1], std::atoi(arguments[2]), progress);
    } catch (const std::exception& error) {
        std::printf("disk_recorder: %s\n", error.what());
    }
    return 1;
}
