#include "rig/media_file.h"

#include <cstring>
#include <sstream>

#include "rig/child_process.h"

namespace rig {

bool haveMediaTools() {
    return haveProgram("ffmpeg") && haveProgram("ffprobe");
}

std::vector<std::string> probe(const std::string& path,
                               const std::string& stream,
                               const std::string& entries) {
    std::vector<std::string> command = {"ffprobe", "-v", "error", "-of", "csv=p=0"};
    if (!stream.empty()) {
        command.insert(command.end(), {"-select_streams", stream});
    }
    command.insert(command.end(), {"-show_entries", entries, "file:" + path});
    std::istringstream output(runForOutput(command));
    std::vector<std::string> lines;
    for (std::string line; std::getline(output, line);) {
        while (!line.empty() && line.back() == ',') {  // some releases end a line with a separator
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<uint8_t> decodeRgb24(const std::string& path) {
    const std::string bytes =
        runForOutput({"ffmpeg", "-v", "error", "-xerror", "-nostdin", "-i", "file:" + path, "-map",
                      "0:v:0", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    return {bytes.begin(), bytes.end()};
}

std::vector<float> decodeAudio(const std::string& path) {
    const std::string bytes = runForOutput({"ffmpeg", "-v", "error", "-xerror", "-nostdin", "-i",
                                            "file:" + path, "-map", "0:a:0", "-f", "f32le", "-"});
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace rig
