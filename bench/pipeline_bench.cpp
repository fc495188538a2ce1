// The recording pipeline without its pacing, and a stopwatch for whole programs:
//   pipeline_bench record FILE SECONDS FPS   grabs monitor 0 of $DISPLAY as fast as it can
//   pipeline_bench time PROGRAM [ARGUMENT...]   runs it; prints "wall=... cpu=..." in seconds, with
//       what its children took: the process that writes the file
// `record` prints "frames=... seconds=...", counted from the first grab to the last.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "writer_client/recording_writer.h"
#include "x11/monitor_frame_source.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int record(const std::string& path, double seconds, int fps) {
    pelora::X11MonitorFrameSource source("x11-monitor:0");
    source.prepareCapture(source.nativeResolution().first);
    const auto [width, height] = source.encodeResolution();
    pelora::RecordingWriter writer;
    writer.open(path, width, height, fps, 0, 0);
    std::vector<uint8_t> rgb;
    int frames = 0;
    const Clock::time_point start = Clock::now();
    for (; secondsSince(start) < seconds; ++frames) {
        int frameWidth = 0;
        int frameHeight = 0;
        int strideBytes = 0;
        source.grabRgbFrame(rgb, frameWidth, frameHeight, strideBytes);
        writer.writeVideoFrameRgb24(rgb.data(), strideBytes);
    }
    const double elapsed = secondsSince(start);
    writer.close();
    std::printf("frames=%d seconds=%.3f\n", frames, elapsed);
    return 0;
}

double secondsOf(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

int timeProgram(char** command) {
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(command[0], command);
        std::perror(command[0]);
        _exit(127);
    }
    int status = 0;
    rusage usage = {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        std::perror("pipeline_bench");
        return 1;
    }
    std::printf("wall=%.3f cpu=%.3f\n", secondsSince(start),
                secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "record" && argc == 5) {
            return record(argv[2], std::strtod(argv[3], nullptr), std::atoi(argv[4]));
        }
        if (mode == "time" && argc > 2) {
            return timeProgram(argv + 2);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pipeline_bench: %s\n", error.what());
        return 1;
    }
    std::fputs("usage: pipeline_bench record FILE SECONDS FPS | time PROGRAM...\n", stderr);
    return 2;
}
