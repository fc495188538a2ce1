// A chart of known colours, as a camera would send it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rig {

using Bytes = std::vector<uint8_t>;

struct ChartColor {
    int red;
    int green;
    int blue;
};

// Eight vertical bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr int kChartBars = 8;
ChartColor chartColor(int bar);
// Packed RGB24, no row padding.
Bytes chartRgb24(int width, int height);

// The chart as full-range JPEG with the standard Huffman tables in it. `subsampling` is "420",
// "422" or "444". By libavcodec's encoder, at its best quality.
Bytes chartJpeg(int width, int height, const std::string& subsampling);
// The same file without its DHT segments, as many cameras send it.
Bytes withoutHuffmanTables(const Bytes& jpeg);

// How far, at most, a component at the middle of a bar is from the chart's colour. `rgb` is packed.
int chartError(const Bytes& rgb, int width, int height);

}  // namespace rig
