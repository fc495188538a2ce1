#include "muxer/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "rig/temporary_folder.h"

namespace pelora {
namespace {

JournalHeader someHeader() {
    JournalStream video;
    video.timeBaseDenominator = 15360;
    video.width = 1920;
    video.height = 1080;
    video.configuration = {1, 100, 0, 40};
    JournalStream audio;
    audio.kind = JournalStream::Kind::audio;
    audio.timeBaseDenominator = 48000;
    audio.bitsPerSecond = 192000;
    audio.sampleRate = 48000;
    audio.channelCount = 2;
    audio.samplesPerPacket = 1024;
    audio.initialPaddingSamples = 1024;
    audio.configuration = {0x11, 0x90};
    return {48, {video, audio}};
}

JournalPacket somePacket(int64_t time = 512, uint8_t stream = 0) {
    JournalPacket packet;
    packet.stream = stream;
    packet.key = true;
    packet.sizeBytes = 1234;
    packet.decodingTime = time;
    packet.presentationOffset = 3;
    packet.duration = 512;
    packet.checksum = 0xDEADBEEF;
    return packet;
}

using Bytes = std::vector<uint8_t>;

void append(Bytes& bytes, const JournalPacket& packet) {
    uint8_t record[kJournalPacketBytes];
    encodeJournalPacket(packet, record);
    bytes.insert(bytes.end(), std::begin(record), std::end(record));
}

// How many packets a journal of these bytes yields; -1 without a header.
int packetsOf(const Bytes& bytes) {
    const UniqueFd file(memfd_create("journal", MFD_CLOEXEC));
    EXPECT_EQ(write(file.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::optional<JournalReader> journal = JournalReader::open(file.get());
    if (!journal) {
        return -1;
    }
    int count = 0;
    for (JournalPacket packet; journal->next(packet);) {
        ++count;
    }
    JournalPacket packet;
    EXPECT_FALSE(journal->next(packet));
    return count;
}

Bytes bytesOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

TEST(Journal, HandsBackWhatWasWritten) {
    const rig::TemporaryFolder folder;
    const std::string path = folder.file("a.mp4");
    std::optional<JournalWriter> writer = JournalWriter::begin(path, someHeader());
    ASSERT_TRUE(writer);
    for (int i = 0; i < 5000; ++i) {
        writer->append(somePacket(i * 512));
        writer->append(somePacket(i * 1024 - 1024, 1));
    }
    std::optional<JournalReader> journal = JournalReader::open(writer->descriptor());
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->header().dataStartBytes, 48);
    ASSERT_EQ(journal->header().streams.size(), 2U);
    const JournalStream& audio = journal->header().streams[1];
    EXPECT_EQ(audio.kind, JournalStream::Kind::audio);
    EXPECT_EQ(audio.bitsPerSecond, 192000);
    EXPECT_EQ(audio.initialPaddingSamples, 1024);
    EXPECT_EQ(audio.configuration, (Bytes{0x11, 0x90}));
    EXPECT_EQ(journal->header().streams[0].width, 1920);
    for (int round = 0; round < 2; ++round) {
        JournalPacket packet;
        for (int i = 0; i < 5000; ++i) {
            ASSERT_TRUE(journal->next(packet));
            EXPECT_EQ(packet.decodingTime, i * 512);
            ASSERT_TRUE(journal->next(packet));
            EXPECT_EQ(packet.stream, 1);
            EXPECT_EQ(packet.decodingTime, i * 1024 - 1024);
            EXPECT_EQ(packet.sizeBytes, 1234U);
            EXPECT_EQ(packet.presentationOffset, 3);
            EXPECT_EQ(packet.duration, 512);
            EXPECT_EQ(packet.checksum, 0xDEADBEEF);
            EXPECT_TRUE(packet.key);
        }
        EXPECT_FALSE(journal->next(packet));
        journal->rewind();
    }
    writer->remove();
    EXPECT_FALSE(std::filesystem::exists(journalPathOf(path)));
}

TEST(Journal, EndsAtATornRecordAndAtEveryFlippedBit) {
    Bytes bytes = encodeJournalHeader(someHeader());
    const size_t headerBytes = bytes.size();
    append(bytes, somePacket(0));
    append(bytes, somePacket(512));
    for (size_t size = 0; size <= bytes.size(); ++size) {
        const int packets =
            packetsOf({bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size)});
        const int whole =
            size < headerBytes ? -1 : static_cast<int>((size - headerBytes) / kJournalPacketBytes);
        EXPECT_EQ(packets, whole) << size;
    }
    for (size_t bit = 0; bit < 8 * bytes.size(); ++bit) {
        Bytes flipped = bytes;
        flipped[bit / 8] ^= static_cast<uint8_t>(1U << (bit % 8));
        const int whole = bit / 8 < headerBytes
                              ? -1
                              : static_cast<int>((bit / 8 - headerBytes) / kJournalPacketBytes);
        EXPECT_EQ(packetsOf(flipped), whole) << bit;
    }
    // A block that never reached the disk.
    bytes.resize(bytes.size() + 4096);
    EXPECT_EQ(packetsOf(bytes), 2);
}

TEST(Journal, BelievesNoPacketThatCannotBe) {
    const auto packetsAfter = [](const auto& change) {
        Bytes bytes = encodeJournalHeader(someHeader());
        append(bytes, somePacket(0));
        JournalPacket packet = somePacket(512);
        change(packet);
        append(bytes, packet);
        return packetsOf(bytes) - 1;
    };
    EXPECT_EQ(packetsAfter([](JournalPacket&) {}), 1);
    EXPECT_EQ(packetsAfter([](JournalPacket& packet) { packet.stream = 2; }), 0);
    EXPECT_EQ(packetsAfter([](JournalPacket& packet) { packet.sizeBytes = 0; }), 0);
    EXPECT_EQ(packetsAfter([](JournalPacket& packet) { packet.sizeBytes = UINT32_MAX; }), 0);
    EXPECT_EQ(packetsAfter([](JournalPacket& packet) { packet.decodingTime = 0; }), 0);
    EXPECT_EQ(packetsAfter([](JournalPacket& packet) { packet.decodingTime = INT64_MAX; }), 0);
    EXPECT_EQ(packetsAfter([](JournalPacket& packet) { packet.presentationOffset = -1; }), 0);
    EXPECT_EQ(packetsAfter([](JournalPacket& packet) { packet.duration = -1; }), 0);
}

TEST(Journal, BelievesNoHeaderThatCannotBe) {
    const auto valid = [](const auto& change) {
        JournalHeader header = someHeader();
        change(header);
        return packetsOf(encodeJournalHeader(header)) >= 0;
    };
    EXPECT_TRUE(valid([](JournalHeader&) {}));
    EXPECT_FALSE(valid([](JournalHeader& header) { header.dataStartBytes = 0; }));
    EXPECT_FALSE(valid([](JournalHeader& header) { header.streams.clear(); }));
    EXPECT_FALSE(valid([](JournalHeader& header) { header.streams.resize(200); }));
    EXPECT_FALSE(valid([](JournalHeader& header) {
        header.streams[0].kind = static_cast<JournalStream::Kind>(9);
    }));
    EXPECT_FALSE(valid([](JournalHeader& header) { header.streams[0].timeBaseDenominator = 0; }));
    EXPECT_FALSE(valid([](JournalHeader& header) { header.streams[0].width = 0; }));
    EXPECT_FALSE(valid([](JournalHeader& header) { header.streams[0].colourSpace = 1000; }));
    EXPECT_FALSE(valid([](JournalHeader& header) { header.streams[0].configuration = {0, 0, 1}; }));
    EXPECT_FALSE(valid([](JournalHeader& header) { header.streams[1].sampleRate = -1; }));
    EXPECT_FALSE(valid([](JournalHeader& header) { header.streams[1].channelCount = 65; }));
    EXPECT_FALSE(valid([](JournalHeader& header) { header.streams[1].configuration.clear(); }));
    EXPECT_FALSE(
        valid([](JournalHeader& header) { header.streams[1].configuration.resize(100'000); }));
}

TEST(Journal, LeavesThoseOfOthersThatGoOnAlone) {
    const rig::TemporaryFolder folder;
    const std::string recording = folder.file("a.mp4");
    const std::filesystem::path journal = journalPathOf(recording);
    auto first = JournalWriter::begin(recording, someHeader());
    ASSERT_TRUE(first);
    first->append(somePacket());
    const auto bytes = std::filesystem::file_size(journal);
    // Its recording was moved away, and another one begins under the old name.
    EXPECT_FALSE(JournalWriter::begin(recording, someHeader()));
    EXPECT_EQ(std::filesystem::file_size(journal), bytes);
    first.reset();
    EXPECT_TRUE(JournalWriter::begin(recording, someHeader())) << "one whose writer has gone";
}

// How many packets the journal of a recording names by now.
int packetsOfJournal(const std::string& recording) {
    return packetsOf(bytesOf(journalPathOf(recording)));
}

TEST(Journal, NamesWhatItCouldNotWriteForAWhileAsSoonAsItCan) {
    const rig::TemporaryFolder folder;
    const std::string path = folder.file("a.mp4");
    std::optional<JournalWriter> writer = JournalWriter::begin(path, someHeader());
    ASSERT_TRUE(writer);
    writer->append(somePacket(512));
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Room for half of a record more.
    const rlimit full{std::filesystem::file_size(journalPathOf(path)) + 16, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    writer->append(somePacket(1024));
    writer->append(somePacket(1536));
    EXPECT_EQ(packetsOfJournal(path), 1);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    writer->append(somePacket(2048));
    EXPECT_EQ(packetsOfJournal(path), 4);
    writer->append(somePacket(2560));
    EXPECT_EQ(packetsOfJournal(path), 5);
}

TEST(Journal, GivesUpWhereItCanNotBeWrittenForMinutes) {
    const rig::TemporaryFolder folder;
    const std::string path = folder.file("a.mp4");
    std::optional<JournalWriter> writer = JournalWriter::begin(path, someHeader());
    ASSERT_TRUE(writer);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const rlimit full{1, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    int64_t time = 0;
    for (size_t bytes = 0; bytes < size_t{1024} * 1024; bytes += kJournalPacketBytes) {
        writer->append(somePacket(++time));
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    writer->append(somePacket(++time));
    EXPECT_EQ(packetsOfJournal(path), 0);
}

TEST(Journal, RemovesOnlyItsOwn) {
    const rig::TemporaryFolder folder;
    const std::string path = folder.file("a.mp4");
    std::optional<JournalWriter> writer = JournalWriter::begin(path, someHeader());
    ASSERT_TRUE(writer);
    std::filesystem::remove(journalPathOf(path));
    std::ofstream(journalPathOf(path)) << "another's";
    writer->remove();
    EXPECT_EQ(bytesOf(journalPathOf(path)).size(), 9U);
}

}  // namespace
}  // namespace pelora
