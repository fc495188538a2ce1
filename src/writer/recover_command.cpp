#include "writer/recover_command.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "muxer/recovery.h"

namespace pelora {

int recoverCommand(int argumentCount, char** arguments) {
    constexpr int kFailed = 1;
    constexpr int kUsage = 2;
    const bool elsewhere = argumentCount == 5 && std::string(arguments[3]) == "-o";
    if (argumentCount != 3 && !elsewhere) {
        std::fputs("usage: media-recorder-writer recover FILE [-o OUT]\n", stderr);
        return kUsage;
    }
    // A limit of the file's size is met as a full disk is.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        const Recovered recovered =
            recoverRecording(arguments[2], elsewhere ? arguments[4] : std::string());
        std::printf("{\"pictures\": %lld, \"seconds\": %.3f, \"lostBytes\": %lld}\n",
                    static_cast<long long>(recovered.pictures), recovered.seconds,
                    static_cast<long long>(recovered.lostBytes));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return kFailed;
    }
}

}  // namespace pelora
