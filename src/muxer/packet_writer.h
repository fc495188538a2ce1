// The way of packets into the file: in order, with room for their index, noted in the journal.
#pragma once

#include <cstdint>
#include <optional>

#include "ffmpeg/av_handles.h"
#include "muxer/disk_sync.h"
#include "muxer/journal.h"
#include "muxer/output_file.h"
#include "muxer/packet_interleaver.h"

namespace pelora {

// Part of the muxer's state; lives on the muxer's thread. A packet is either wholly in the file and
// in the index, or in neither, as long as the file system keeps room; where a write fails half-way
// all the same, the file is torn: only the journal knows its last whole packet.
class PacketWriter {
  public:
    // Both must outlive this; the file's header is written and flushed.
    PacketWriter(AVFormatContext& format, OutputFile& file);

    // Begins the journal beside the file, and bringing both to the disk.
    void beginJournal(const std::string& recordingPath);

    // Takes the packet, whose times are the stream's. False when it, or one before it, couldn't be
    // written; from then on nothing is.
    bool write(AVPacket& packet);
    // Writes what still waits for its turn.
    bool flush();

    // The file's last packet isn't whole.
    bool torn() const { return torn_; }
    std::optional<JournalWriter>& journal() { return journal_; }
    // Ends bringing the file to the disk by the way. False when some of it never got there.
    bool endSyncing() { return !sync_ || sync_->end() == 0; }

  private:
    bool keepRoom(int64_t comingBytes);
    bool writeDue(bool atEnd);
    bool writeNow(AVPacket& packet);

    AVFormatContext& format_;
    OutputFile& file_;
    PacketInterleaver waiting_;
    std::optional<JournalWriter> journal_;
    std::optional<DiskSync> sync_;  // goes first: it borrows the descriptors of both
    int64_t packetCount_ = 0;
    bool failed_ = false;
    bool torn_ = false;
};

}  // namespace pelora
