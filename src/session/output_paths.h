// The two files of one recording.
#pragma once

#include <string>

namespace pelora {

// Throws "startRecording requires another outputPath than the camera's" when both paths name one
// file: spelled alike, through links, or as two names of a file that exists. An empty camera path
// is no path. Relative paths start at the process's folder. Any thread.
void requireTwoFiles(const std::string& outputPath, const std::string& cameraOutputPath);

}  // namespace pelora
