// What the muxer takes for one picture, encoder included.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "muxer/mp4_muxer.h"

namespace {

// A picture whose content moves by six columns a frame, as scrolling does.
class MovingPicture {
  public:
    MovingPicture(int width, int height)
        : width_(width),
          height_(height),
          wide_(size_t{6} * static_cast<size_t>(width) * static_cast<size_t>(height)) {
        uint8_t* pixel = wide_.data();
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < 2 * width; ++x, pixel += 3) {
                const int column = x % width;
                pixel[0] = static_cast<uint8_t>(column * 255 / width);
                pixel[1] = static_cast<uint8_t>((column / 16 + y / 16) % 2 == 0 ? 200 : 60);
                pixel[2] = static_cast<uint8_t>(y * 255 / height);
            }
        }
    }
    const uint8_t* frame(int number) const {
        return wide_.data() + ptrdiff_t{3} * (6 * number % width_);
    }
    int strideBytes() const { return 6 * width_; }
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    int width_;
    int height_;
    std::vector<uint8_t> wide_;
};

void encodeFrame(benchmark::State& state) {
    const MovingPicture picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::string path = "/tmp/muxer_bench." + std::to_string(getpid()) + ".mp4";
    pelora::Mp4Muxer muxer;
    muxer.open(path, picture.width(), picture.height(), 30, 0, 0);
    int number = 0;
    for (auto _ : state) {
        muxer.writeVideoFrameRgb24(picture.frame(number++), picture.strideBytes());
    }
    muxer.close();
    std::remove(path.c_str());
}
BENCHMARK(encodeFrame)
    ->Args({1920, 1080})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
