// What the ffmpeg and ffprobe programs say about a file: the judge of what was recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rig {

// Whether both programs are there; tests skip, visibly, when they aren't.
bool haveMediaTools();

// ffprobe's answer for some entries of one stream ("v:0", "a:0") or, with an empty stream, of the
// container: one line per section, values separated by commas.
// E.g. probe(path, "v:0", "stream=codec_name,width").
std::vector<std::string> probe(const std::string& path,
                               const std::string& stream,
                               const std::string& entries);

// All pictures as packed RGB24, one behind the other. Throws when the file can't be decoded without
// an error.
std::vector<uint8_t> decodeRgb24(const std::string& path);

// The first audio stream as interleaved floats in -1 to 1.
std::vector<float> decodeAudio(const std::string& path);

}  // namespace rig
