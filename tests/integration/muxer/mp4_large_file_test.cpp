// Recordings of more than four gibibytes, whose index needs offsets of 64 bits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "muxer/checksum.h"
#include "muxer/file_writing.h"
#include "muxer/journal.h"
#include "muxer/recovery.h"
#include "recorded_scene.h"
#include "rig/media_file.h"
#include "rig/temporary_folder.h"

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
    // Sound lies between the pictures: that of the end as well.
    const std::vector<std::string> places = rig::probe(path, "a:0", "packet=pos");
    ASSERT_FALSE(places.empty());
    EXPECT_GT(std::stoll(places.back()), kFourGibibytes);
    EXPECT_EQ(decodedPictures(path, kWidth, kHeight, true), pictures);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_LT(status.st_blocks * 512, 64 * 1024 * 1024) << "nothing is written but the index";
}

}  // namespace
}  // namespace pelora
