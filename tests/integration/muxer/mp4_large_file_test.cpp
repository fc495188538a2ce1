// Recordings of more than four gibibytes, whose index needs offsets of 64 bits. Zeros that are
// written in large pieces become holes in the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "ffmpeg/av_handles.h"
#include "muxer/checksum.h"
#include "muxer/file_writing.h"
#include "muxer/journal.h"
#include "muxer/journal_streams.h"
#include "muxer/output_file.h"
#include "muxer/packet_writer.h"
#include "muxer/recovery.h"
#include "recorded_scene.h"
#include "rig/media_file.h"
#include "rig/temporary_folder.h"

// The names are the linker's.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
ssize_t __real_pwrite(int fd, const void* data, size_t count, off_t offset);

ssize_t __wrap_pwrite(int fd, const void* data, size_t count, off_t offset) {
    constexpr size_t kLeast = 4096;
    const auto* const bytes = static_cast<const char*>(data);
    const bool zeros =
        count >= kLeast && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, count - 1) == 0;
    return zeros ? static_cast<ssize_t>(count) : __real_pwrite(fd, data, count, offset);
}

// Room that is kept would be room on the disk.
int __wrap_fallocate(int /*fd*/, int /*mode*/, off_t /*offset*/, off_t /*length*/) {
    errno = EOPNOTSUPP;
    return -1;
}
}
// NOLINTEND(bugprone-reserved-identifier)

namespace pelora {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kPictures = 150;
constexpr int64_t kFourGibibytes = int64_t{4} * 1024 * 1024 * 1024;
// An H.264 unit that decoders leave out (filler data): its length, its type, and a hole in the
// file.
constexpr uint32_t kFillerBytes = 35 * 1024 * 1024;

std::vector<uint8_t> fillerHead() {
    const uint32_t length = kFillerBytes - 4;
    return {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 12};
}

// Copies an unfinished recording packet by packet, pictures with filler behind them.
class Inflation {
  public:
    Inflation(const std::string& from, const std::string& to)
        : from_(open(from.c_str(), O_RDONLY | O_CLOEXEC)),
          to_(open(to.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)),
          fromJournal_(open(journalPathOf(from).c_str(), O_RDONLY | O_CLOEXEC)),
          toJournal_(open(journalPathOf(to).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)),
          filler_(kFillerBytes) {
        const std::vector<uint8_t> head = fillerHead();
        std::copy(head.begin(), head.end(), filler_.begin());
    }

    void run() {
        std::optional<JournalReader> journal = JournalReader::open(fromJournal_.get());
        ASSERT_TRUE(journal);
        const JournalHeader& header = journal->header();
        append(toJournal_, journalEnd_, encodeJournalHeader(header));
        fromEnd_ = 0;
        append(to_, end_, take(static_cast<size_t>(header.dataStartBytes)));
        JournalPacket packet;
        while (journal->next(packet)) {
            append(to_, end_, take(packet.sizeBytes));
            if (header.streams[packet.stream].kind == JournalStream::Kind::video) {
                packet.sizeBytes += kFillerBytes;
                packet.checksum = checksumOf(filler_.data(), filler_.size(), packet.checksum);
                int64_t at = end_;
                append(to_, at, fillerHead());
                end_ += kFillerBytes;
                ++pictures_;
            }
            uint8_t record[kJournalPacketBytes];
            encodeJournalPacket(packet, record);
            append(toJournal_, journalEnd_, {record, record + sizeof record});
        }
        ASSERT_EQ(ftruncate(to_.get(), end_), 0);
    }

    int pictures() const { return pictures_; }
    int64_t endBytes() const { return end_; }

  private:
    std::vector<uint8_t> take(size_t sizeBytes) {
        std::vector<uint8_t> bytes(sizeBytes);
        EXPECT_EQ(readWholeAt(from_.get(), bytes.data(), sizeBytes, fromEnd_), 0);
        fromEnd_ += static_cast<int64_t>(sizeBytes);
        return bytes;
    }
    static void append(const UniqueFd& file, int64_t& end, const std::vector<uint8_t>& bytes) {
        EXPECT_EQ(writeWholeAt(file.get(), bytes.data(), bytes.size(), end), 0);
        end += static_cast<int64_t>(bytes.size());
    }

    UniqueFd from_;
    UniqueFd to_;
    UniqueFd fromJournal_;
    UniqueFd toJournal_;
    std::vector<uint8_t> filler_;
    int64_t fromEnd_ = 0;
    int64_t end_ = 0;
    int64_t journalEnd_ = 0;
    int pictures_ = 0;
};

// Muxes the packets of an unfinished recording again, pictures with filler behind them.
class LargeRecording {
  public:
    LargeRecording(const std::string& from, const std::string& to)
        : from_(open(from.c_str(), O_RDONLY | O_CLOEXEC)),
          journal_(open(journalPathOf(from).c_str(), O_RDONLY | O_CLOEXEC)),
          file_(to) {}

    void run() {
        std::optional<JournalReader> journal = JournalReader::open(journal_.get());
        ASSERT_TRUE(journal);
        AVFormatContext* made = nullptr;
        ASSERT_GE(avformat_alloc_output_context2(&made, nullptr, "mp4", nullptr), 0);
        const AvFormatContextPtr format(made);
        format->pb = file_.io();
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        for (const JournalStream& stream : journal->header().streams) {
            addStream(*format, stream);
        }
        ASSERT_GE(avformat_write_header(format.get(), nullptr), 0);
        avio_flush(format->pb);
        {
            PacketWriter packets(*format, file_);
            int64_t at = journal->header().dataStartBytes;
            for (JournalPacket packet; journal->next(packet); at += packet.sizeBytes) {
                const AvPacketPtr own = packetOf(packet, at);
                av_packet_rescale_ts(own.get(),
                                     timeBaseOf(journal->header().streams[packet.stream]),
                                     format->streams[packet.stream]->time_base);
                ASSERT_TRUE(packets.write(*own)) << "at " << at;
            }
            ASSERT_TRUE(packets.flush());
        }
        ASSERT_GE(av_write_trailer(format.get()), 0);
        file_.close();
    }

    int pictures() const { return pictures_; }

  private:
    static AVRational timeBaseOf(const JournalStream& stream) {
        return {stream.timeBaseNumerator, stream.timeBaseDenominator};
    }
    AvPacketPtr packetOf(const JournalPacket& packet, int64_t atBytes) {
        const bool video = packet.stream == 0;
        const size_t size = packet.sizeBytes + (video ? kFillerBytes : 0);
        AvPacketPtr own(av_packet_alloc());
        own->buf = av_buffer_allocz(size + AV_INPUT_BUFFER_PADDING_SIZE);
        own->data = own->buf->data;
        own->size = static_cast<int>(size);
        EXPECT_EQ(readWholeAt(from_.get(), own->data, packet.sizeBytes, atBytes), 0);
        if (video) {
            const std::vector<uint8_t> head = fillerHead();
            std::copy(head.begin(), head.end(), own->data + packet.sizeBytes);
            ++pictures_;
        }
        own->stream_index = packet.stream;
        own->dts = packet.decodingTime;
        own->pts = packet.decodingTime + packet.presentationOffset;
        own->duration = packet.duration;
        own->flags = packet.key ? AV_PKT_FLAG_KEY : 0;
        return own;
    }

    UniqueFd from_;
    UniqueFd journal_;
    OutputFile file_;
    int pictures_ = 0;
};

void expectThatItPlaysBeyondFourGibibytes(const std::string& path, int pictures) {
    // Sound lies between the pictures: that of the end as well.
    const std::vector<std::string> places = rig::probe(path, "a:0", "packet=pos");
    ASSERT_FALSE(places.empty());
    EXPECT_GT(std::stoll(places.back()), kFourGibibytes);
    EXPECT_EQ(decodedPictures(path, kWidth, kHeight, true), pictures);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_LT(status.st_blocks * 512, 64 * 1024 * 1024) << "holes aren't written";
}

TEST(Mp4LargeFile, IsMuxedBeyondFourGibibytes) {
    if (!rig::haveMediaTools()) {
        GTEST_SKIP() << "ffmpeg or ffprobe isn't installed";
    }
    const rig::TemporaryFolder folder;
    const std::string path = folder.file("large.mp4");
    RecordedScene scene(folder.file("small.mp4"), kWidth, kHeight, true, 0);
    for (int i = 0; i < kPictures; ++i) {
        scene.write();
    }
    LargeRecording recording(folder.file("small.mp4"), path);
    ASSERT_NO_FATAL_FAILURE(recording.run());
    ASSERT_GT(std::filesystem::file_size(path),
              static_cast<uint64_t>(kFourGibibytes + kFourGibibytes / 16));
    expectThatItPlaysBeyondFourGibibytes(path, recording.pictures());
}

TEST(Mp4LargeFile, IsRecoveredBeyondFourGibibytes) {
    if (!rig::haveMediaTools()) {
        GTEST_SKIP() << "ffmpeg or ffprobe isn't installed";
    }
    const rig::TemporaryFolder folder;
    const std::string path = folder.file("large.mp4");
    int pictures = 0;
    {
        RecordedScene scene(folder.file("small.mp4"), kWidth, kHeight, true, 0);
        for (int i = 0; i < kPictures; ++i) {
            scene.write();
        }
        // As it would be left now.
        Inflation inflation(folder.file("small.mp4"), path);
        ASSERT_NO_FATAL_FAILURE(inflation.run());
        ASSERT_GT(inflation.endBytes(), kFourGibibytes + kFourGibibytes / 16);
        pictures = inflation.pictures();
    }
    const Recovered recovered = recoverRecording(path);
    EXPECT_EQ(recovered.pictures, pictures);
    EXPECT_EQ(recovered.lostBytes, 0);
    expectThatItPlaysBeyondFourGibibytes(path, pictures);
}

}  // namespace
}  // namespace pelora
