// A file's streams, to and from what the journal says of them.
#pragma once

#include <optional>

#include "ffmpeg/av_handles.h"
#include "muxer/journal.h"

namespace pelora {

// Of a file whose header is written and flushed. Nothing when the journal couldn't describe it.
std::optional<JournalHeader> describeForJournal(const AVFormatContext& format);

// Adds the stream to a file whose header isn't written yet. Throws "avformat_new_stream failed for
// recovery".
void addStream(AVFormatContext& format, const JournalStream& stream);

}  // namespace pelora
