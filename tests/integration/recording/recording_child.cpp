// A program that ends while it records: recording_child <path> return|exit|stay|copy [closed]
// Staying it goes on until it is killed; <path>.begun tells that it records. So it does beside a
// copy of itself that lives longer, whose process is named in <path>.copy. Each digit of `closed`
// is a descriptor that it closes first.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "recording/screen_recorder.h"
#include "rig/child_process.h"
#include "rig/fake_frame_source.h"

namespace {

pelora::ScreenRecorder& recorder() {
    static pelora::ScreenRecorder instance;  // destroyed at the process's exit
    return instance;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        return 2;
    }
    for (const char* digit = argc == 4 ? argv[3] : ""; *digit != '\0'; ++digit) {
        close(*digit - '0');
    }
    auto control = std::make_shared<rig::FakeSourceControl>();
    recorder().setFrameSource(std::make_unique<rig::FakeFrameSource>(control));
    recorder().start(argv[1], 100, 64);
    if (!rig::waitUntil([&] { return control->grabs >= 10; })) {
        return 3;
    }
    if (std::strcmp(argv[2], "exit") == 0) {
        std::exit(0);
    }
    if (std::strcmp(argv[2], "copy") == 0) {
        const pid_t copy = fork();
        if (copy == 0) {
            sleep(60);
            _exit(0);
        }
        std::ofstream(std::string(argv[1]) + ".copy") << copy;
    }
    if (std::strcmp(argv[2], "stay") == 0 || std::strcmp(argv[2], "copy") == 0) {
        const std::ofstream begun(std::string(argv[1]) + ".begun");
        pause();
    }
    return 0;
}
