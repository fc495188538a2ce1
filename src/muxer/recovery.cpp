#include "muxer/recovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/contract_error.h"
#include "base/unique_fd.h"
#include "ffmpeg/av_handles.h"
#include "ffmpeg/compat.h"
#include "muxer/checksum.h"
#include "muxer/disk_sync.h"
#include "muxer/file_writing.h"
#include "muxer/index_size.h"
#include "muxer/journal.h"
#include "muxer/journal_streams.h"
#include "muxer/output_file.h"

namespace pelora {
namespace {

constexpr int kBufferBytes = 64 * 1024;

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    const std::string message = what + " path=" + path;
    throwContractError(message);
}

[[noreturn]] void failWith(const std::string& what, int error, const std::string& path) {
    fail(what + ": " + std::strerror(error), path);
}

// The packets that are whole in the file: the journal's first `packets`.
struct Survey {
    int64_t packets = 0;
    int64_t endBytes = 0;
};

// How much of a recording can be played.
struct Extent {
    void add(const JournalPacket& packet, const JournalStream& stream) {
        if (stream.kind != JournalStream::Kind::video) {
            return;
        }
        const int64_t time = packet.decodingTime + packet.presentationOffset;
        first = pictures == 0 ? time : std::min(first, time);
        end = std::max(end, time + packet.duration);
        ++pictures;
        seconds = static_cast<double>(end - first) * stream.timeBaseNumerator /
                  stream.timeBaseDenominator;
    }
    int64_t pictures = 0;
    double seconds = 0;

  private:
    int64_t first = 0;
    int64_t end = 0;
};

// A packet's bytes in the file, which the journal may claim to be anything: whole when they are
// there and are those that were written.
bool readPacket(int recording,
                int64_t fileBytes,
                int64_t atBytes,
                const JournalPacket& packet,
                std::vector<uint8_t>& bytes) {
    if (packet.sizeBytes > fileBytes - atBytes) {
        return false;
    }
    bytes.resize(packet.sizeBytes);
    return readWholeAt(recording, bytes.data(), bytes.size(), atBytes) == 0 &&
           checksumOf(bytes.data(), bytes.size()) == packet.checksum;
}

Survey surveyWholePackets(JournalReader& journal, int recording, int64_t fileBytes) {
    Survey survey{0, journal.header().dataStartBytes};
    std::vector<uint8_t> bytes;
    JournalPacket packet;
    journal.rewind();
    while (journal.next(packet) &&
           readPacket(recording, fileBytes, survey.endBytes, packet, bytes)) {
        survey.endBytes += packet.sizeBytes;
        ++survey.packets;
    }
    return survey;
}

// The most packets that leave `spareBytes` behind the last one free.
Survey shortened(JournalReader& journal, const Survey& whole, int64_t spareBytes) {
    Survey survey{0, journal.header().dataStartBytes};
    JournalPacket packet;
    journal.rewind();
    while (survey.packets < whole.packets && journal.next(packet) &&
           survey.endBytes + packet.sizeBytes <= whole.endBytes - spareBytes) {
        survey.endBytes += packet.sizeBytes;
        ++survey.packets;
    }
    return survey;
}

// A file as libavformat sees it that leaves its packets alone: they are there already.
class IndexTarget {
  public:
    IndexTarget(int fd, int64_t dataStartBytes, int64_t dataEndBytes)
        : fd_(fd), dataStartBytes_(dataStartBytes), dataEndBytes_(dataEndBytes) {
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
        if (buffer != nullptr) {
            io_.reset(avio_alloc_context(
                buffer, kBufferBytes, 1, this, nullptr,
                [](void* target, ffmpeg::WrittenByte* data, int sizeBytes) {
                    return static_cast<IndexTarget*>(target)->write(data, sizeBytes);
                },
                [](void* target, int64_t offset, int whence) {
                    return static_cast<IndexTarget*>(target)->seek(offset, whence);
                }));
        }
        if (!io_) {
            av_free(buffer);
            throwContractError("avio_alloc_context failed");
        }
    }

    AVIOContext* io() { return io_.get(); }

  private:
    int write(const uint8_t* data, int sizeBytes) noexcept {
        const int64_t begin = positionBytes_;
        const int64_t end = begin + sizeBytes;
        positionBytes_ = end;
        endBytes_ = std::max(endBytes_, end);
        if (const int error = writePart(data, begin, begin, std::min(end, dataStartBytes_))) {
            return AVERROR(error);
        }
        if (const int error = writePart(data, begin, std::max(begin, dataEndBytes_), end)) {
            return AVERROR(error);
        }
        return sizeBytes;
    }

    int writePart(const uint8_t* data, int64_t dataAtBytes, int64_t begin, int64_t end) noexcept {
        return begin < end ? writeWholeAt(fd_, data + (begin - dataAtBytes),
                                          static_cast<size_t>(end - begin), begin)
                           : 0;
    }

    int64_t seek(int64_t offset, int whence) noexcept {
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE:
                return endBytes_;
            case SEEK_SET:
                positionBytes_ = offset;
                break;
            case SEEK_CUR:
                positionBytes_ += offset;
                break;
            default:
                return AVERROR(EINVAL);
        }
        return positionBytes_;
    }

    int fd_;
    int64_t dataStartBytes_;
    int64_t dataEndBytes_;
    int64_t positionBytes_ = 0;
    int64_t endBytes_ = 0;
    AvIoContextPtr io_;
};

// Muxes packets again, as they were muxed, from the journal's words.
class Replay {
  public:
    // `recording` is read for the packets' bytes; -1: what they are doesn't matter.
    Replay(JournalReader& journal, int recording, const std::string& path)
        : journal_(journal), recording_(recording), path_(path) {}

    // Writes a whole file of the first `packets`. 0, or the errno of a write.
    int writeTo(AVIOContext& io, int64_t packets) {
        AVFormatContext* made = nullptr;
        if (avformat_alloc_output_context2(&made, nullptr, "mp4", nullptr) < 0 || made == nullptr) {
            throwContractError("avformat_alloc_output_context2 failed for recovery");
        }
        const AvFormatContextPtr format(made);
        format->pb = &io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        for (const JournalStream& stream : journal_.header().streams) {
            addStream(*format, stream);
        }
        if (avformat_write_header(format.get(), nullptr) < 0) {
            return failure(io, "recover could not write the file's header");
        }
        avio_flush(&io);
        if (avio_tell(&io) != journal_.header().dataStartBytes) {
            fail("recover found a file of another version of FFmpeg", path_);
        }
        journal_.rewind();
        for (int64_t i = 0; i < packets && io.error >= 0; ++i) {
            writeNext(*format);
        }
        if (av_write_trailer(format.get()) < 0) {
            return failure(io, "recover could not write the index");
        }
        avio_flush(&io);
        return io.error < 0 ? AVUNERROR(io.error) : 0;
    }

    const Extent& extent() const { return extent_; }

  private:
    int failure(const AVIOContext& io, const char* what) const {
        if (io.error < 0) {
            return AVUNERROR(io.error);
        }
        fail(what, path_);
    }

    void writeNext(AVFormatContext& format) {
        JournalPacket record;
        if (!journal_.next(record)) {
            fail("recover found its journal changed", path_);
        }
        const int64_t start = avio_tell(format.pb);
        bytes_.resize(std::max(bytes_.size(), size_t{record.sizeBytes}));
        if (recording_ >= 0 &&
            readWholeAt(recording_, bytes_.data(), record.sizeBytes, start) != 0) {
            fail("recover could not read the recording", path_);
        }
        AvPacketPtr packet(av_packet_alloc());
        if (!packet) {
            throwContractError("av_packet_alloc failed for recovery");
        }
        packet->data = bytes_.data();
        packet->size = static_cast<int>(record.sizeBytes);
        packet->stream_index = record.stream;
        packet->dts = record.decodingTime;
        packet->pts = record.decodingTime + record.presentationOffset;
        packet->duration = record.duration;
        packet->flags = record.key ? AV_PKT_FLAG_KEY : 0;
        const int written = av_write_frame(&format, packet.get());
        if (format.pb->error >= 0 &&
            (written < 0 || avio_tell(format.pb) != start + record.sizeBytes)) {
            fail("recover could not index a packet", path_);
        }
        extent_.add(record, journal_.header().streams[record.stream]);
    }

    JournalReader& journal_;
    int recording_;
    const std::string& path_;
    std::vector<uint8_t> bytes_;
    Extent extent_;
};

// `failure` is what is said when it can't be opened.
UniqueFd openHeld(const std::string& path, int flags, const char* failure) {
    UniqueFd fd(open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        failWith(failure, errno, path);
    }
    struct stat status {};
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        fail("recover requires a file", path);
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        fail("recover called while the recording runs", path);
    }
    return fd;
}

int64_t sizeOf(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 ? status.st_size : 0;
}

JournalReader readJournal(int journalDescriptor, const std::string& recordingPath) {
    std::optional<JournalReader> journal = JournalReader::open(journalDescriptor);
    if (!journal) {
        fail("recover found no valid journal", journalPathOf(recordingPath));
    }
    return std::move(*journal);
}

Survey surveyOrFail(JournalReader& journal, int recording, const std::string& path) {
    const Survey survey = surveyWholePackets(journal, recording, sizeOf(recording));
    if (survey.packets == 0) {
        fail("recover found nothing that the journal names", path);
    }
    return survey;
}

Recovered recoverInto(const std::string& outPath,
                      int recordingDescriptor,
                      int journalDescriptor,
                      const std::string& recordingPath) {
    JournalReader journal = readJournal(journalDescriptor, recordingPath);
    const Survey survey = surveyOrFail(journal, recordingDescriptor, recordingPath);
    OutputFile out(outPath);
    Replay replay(journal, recordingDescriptor, recordingPath);
    if (const int error = replay.writeTo(*out.io(), survey.packets)) {
        failWith("recover failed to write", error, outPath);
    }
    if (const int error = syncData(out.descriptor())) {
        failWith("recover failed to write", error, outPath);
    }
    out.close();
    return {replay.extent().pictures, replay.extent().seconds,
            sizeOf(recordingDescriptor) - survey.endBytes};
}

}  // namespace

Recovered recoverInPlace(int recordingDescriptor,
                         int journalDescriptor,
                         const std::string& recordingPath) {
    // A few rounds suffice: each gives up twice as much as the index needs.
    constexpr int kMostRounds = 8;
    JournalReader journal = readJournal(journalDescriptor, recordingPath);
    Survey survey = surveyOrFail(journal, recordingDescriptor, recordingPath);
    const int64_t wholeBytes = sizeOf(recordingDescriptor);
    int64_t spareBytes = indexBytesOf(survey.packets);
    for (int round = 0;; ++round) {
        // Also gives back the room that was kept behind the end, and an index that isn't whole.
        if (ftruncate(recordingDescriptor, survey.endBytes) != 0) {
            failWith("recover failed to write the index", errno, recordingPath);
        }
        IndexTarget target(recordingDescriptor, journal.header().dataStartBytes, survey.endBytes);
        Replay replay(journal, -1, recordingPath);
        const int error = replay.writeTo(*target.io(), survey.packets);
        if (error == 0) {
            return {replay.extent().pictures, replay.extent().seconds,
                    std::max<int64_t>(0, wholeBytes - survey.endBytes)};
        }
        if (!isNoRoom(error) || round == kMostRounds) {
            failWith("recover failed to write the index", error, recordingPath);
        }
        survey = shortened(journal, survey, spareBytes);
        spareBytes *= 2;
        if (survey.packets == 0) {
            failWith("recover failed to write the index", error, recordingPath);
        }
    }
}

Recovered recoverRecording(const std::string& recordingPath, const std::string& outPath) {
    const std::string journalPath = journalPathOf(recordingPath);
    const bool inPlace = outPath.empty();
    // Both are held, so that no recording begins in them, and so that neither is taken for
    // `outPath`.
    const UniqueFd recording = openHeld(recordingPath, inPlace ? O_RDWR : O_RDONLY,
                                        "recover failed to open the recording");
    const UniqueFd journal = openHeld(journalPath, O_RDONLY, "recover failed to open the journal");
    if (!inPlace) {
        return recoverInto(outPath, recording.get(), journal.get(), recordingPath);
    }
    const Recovered recovered = recoverInPlace(recording.get(), journal.get(), recordingPath);
    if (const int error = syncData(recording.get())) {
        failWith("recover failed to write the index", error, recordingPath);
    }
    if (unlink(journalPath.c_str()) != 0) {
        failWith("recover failed to remove the journal", errno, journalPath);
    }
    syncFolderOf(recordingPath);
    return recovered;
}

}  // namespace pelora
