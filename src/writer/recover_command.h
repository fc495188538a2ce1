// "media-recorder-writer recover": the writer's program as a command.
#pragma once

namespace pelora {

// Runs "recover FILE [-o OUT]". Prints what was recovered as JSON on standard output, or the
// failure on standard error; the program's exit code: 0, 1, or 2 for a wrong command line.
int recoverCommand(int argumentCount, char** arguments);

}  // namespace pelora
