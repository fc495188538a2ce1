// Makes a file that can be played of an unfinished recording and its journal.
#pragma once

#include <cstdint>
#include <string>

namespace pelora {

struct Recovered {
    int64_t pictures = 0;
    double seconds = 0;     // of the picture
    int64_t lostBytes = 0;  // behind the last whole packet; 0 as a rule
};

// Checks every packet that the journal names, cuts behind the last whole one, and writes the index
// that the muxer would have written.
//
// Without `outPath` in place: nothing that is whole is touched, the journal goes when the file is
// on the disk, and a recovery that is interrupted can be begun again. On a full disk so many of the
// last packets make room as the index needs. With `outPath` into another file, and the recording
// and its journal stay.
//
// Throws contract errors "recover ... path=...". Any thread; a recording that still runs is
// refused.
Recovered recoverRecording(const std::string& recordingPath, const std::string& outPath = "");

// The same in place by descriptors that the caller holds, for reading and writing; removes and
// syncs nothing. `recordingPath` is for the messages.
Recovered recoverInPlace(int recordingDescriptor,
                         int journalDescriptor,
                         const std::string& recordingPath);

}  // namespace pelora
