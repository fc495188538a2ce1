#include "muxer/packet_writer.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include "base/debug_log.h"
#include "muxer/index_size.h"
#include "muxer/journal_streams.h"

namespace pelora {
namespace {

// H.264 grows by a byte for each short start code that becomes a length.
constexpr int64_t kGrowthBytes = 256;

}  // namespace

PacketWriter::PacketWriter(AVFormatContext& format, OutputFile& file)
    : format_(format), file_(file), waiting_(format) {}

void PacketWriter::beginJournal(const std::string& recordingPath) {
    const std::optional<JournalHeader> header = describeForJournal(format_);
    if (!file_.isRegular() || file_.io()->error < 0 || !header) {
        return;
    }
    journal_ = JournalWriter::begin(recordingPath, *header);
    if (!journal_) {
        return;
    }
    file_.takeChecksum();
    try {
        sync_.emplace(file_.descriptor(), journal_->descriptor(), recordingPath);
    } catch (const std::exception& error) {  // no thread to be had: the journal serves all the same
        linuxDebugLog(std::string("Mp4Muxer.open: no syncing: ") + error.what());
    }
}

bool PacketWriter::keepRoom(int64_t comingBytes) {
    const int64_t dataBytes = avio_tell(file_.io()) + waiting_.queuedBytes() + comingBytes;
    return file_.keepRoom(dataBytes + indexBytesOf(packetCount_ + 1));
}

bool PacketWriter::write(AVPacket& packet) {
    if (failed_) {
        return false;
    }
    if (sync_ && sync_->error() != 0) {
        linuxDebugLog(std::string("Mp4Muxer: syncing failed: ") + std::strerror(sync_->error()));
        failed_ = true;
    } else if (!keepRoom(packet.size + kGrowthBytes)) {
        linuxDebugLog(std::string("Mp4Muxer: no room for a packet: ") + std::strerror(errno));
        failed_ = true;
    } else if (!waiting_.add(packet)) {
        failed_ = true;
    } else {
        ++packetCount_;
    }
    return !failed_ && writeDue(false);
}

bool PacketWriter::flush() {
    return (torn_ ? false : writeDue(true)) && !failed_;
}

bool PacketWriter::writeDue(bool atEnd) {
    while (const AvPacketPtr packet = waiting_.take(atEnd)) {
        if (!writeNow(*packet)) {
            failed_ = true;
            return false;
        }
    }
    return true;
}

bool PacketWriter::writeNow(AVPacket& packet) {
    AVIOContext& io = *file_.io();
    const int64_t start = avio_tell(&io);
    JournalPacket record;
    record.stream = static_cast<uint8_t>(packet.stream_index);
    record.key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    record.decodingTime = packet.dts;
    record.presentationOffset = static_cast<int32_t>(packet.pts - packet.dts);
    record.duration = static_cast<int32_t>(packet.duration);
    const int written = av_write_frame(&format_, &packet);
    // At once, so that what this process's end leaves is whole, and named after it is there.
    avio_flush(&io);
    if (written < 0 || io.error < 0) {
        torn_ = io.error < 0;
        return false;
    }
    record.sizeBytes = static_cast<uint32_t>(avio_tell(&io) - start);
    record.checksum = file_.takeChecksum();
    if (journal_) {
        journal_->append(record);
    }
    return true;
}

}  // namespace pelora
