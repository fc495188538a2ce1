// What stands beside an unfinished recording, so that its index can be made without the process
// that wrote it: one header, then one record a packet, in the order in which the packets lie in the
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace pelora {

// A stream as the file's header describes it. Numbers that only libavcodec understands are kept as
// they are.
struct JournalStream {
    enum class Kind : uint8_t { video = 1, audio = 2 };  // H.264, AAC
    Kind kind = Kind::video;
    int32_t timeBaseNumerator = 1;
    int32_t timeBaseDenominator = 1;
    int32_t frameRate = 0;  // a second; video
    int64_t bitsPerSecond = 0;
    int32_t profile = 0;
    int32_t level = 0;
    int32_t format = 0;
    int32_t width = 0;  // in pixels
    int32_t height = 0;
    int32_t colourRange = 0;
    int32_t colourPrimaries = 0;
    int32_t colourTransfer = 0;
    int32_t colourSpace = 0;
    int32_t sampleRate = 0;  // in hertz; audio, as all below
    int32_t channelCount = 0;
    int32_t samplesPerPacket = 0;
    int32_t initialPaddingSamples = 0;
    std::vector<uint8_t> configuration;  // avcC or AudioSpecificConfig, as in the file
};

struct JournalHeader {
    int64_t dataStartBytes = 0;  // where the first packet lies in the file
    std::vector<JournalStream> streams;
};

// One packet; it begins where the one before ended. Times in the stream's time base.
struct JournalPacket {
    uint8_t stream = 0;
    bool key = false;
    uint32_t sizeBytes = 0;
    int64_t decodingTime = 0;
    int32_t presentationOffset = 0;
    int32_t duration = 0;
    uint32_t checksum = 0;  // CRC-32 of its bytes in the file
};

// Where the journal of a recording lies: beside it.
std::string journalPathOf(const std::string& recordingPath);

// As it stands in the journal.
std::vector<uint8_t> encodeJournalHeader(const JournalHeader& header);
constexpr size_t kJournalPacketBytes = 32;
void encodeJournalPacket(const JournalPacket& packet, uint8_t (&record)[kJournalPacketBytes]);

// Lives on the muxer's thread. Never throws for want of a journal: recording goes on without one.
class JournalWriter {
  public:
    // Begins the journal of a recording, and holds it by flock(2). Nothing when it can't be
    // written, when a file of that name isn't a journal, or when somebody holds it.
    static std::optional<JournalWriter> begin(const std::string& recordingPath,
                                              const JournalHeader& header);

    int descriptor() const { return fd_.get(); }
    // What can't be written (a disk that is full for a moment) is written with a later packet, for
    // as long as it isn't too much; what stands there is valid at any time.
    void append(const JournalPacket& packet) noexcept;
    // Removes it: the recording is complete.
    void remove() noexcept;

  private:
    JournalWriter(std::string path, UniqueFd fd, int64_t sizeBytes)
        : path_(std::move(path)), fd_(std::move(fd)), sizeBytes_(sizeBytes) {}

    std::string path_;
    UniqueFd fd_;
    int64_t sizeBytes_;
    std::vector<uint8_t> waiting_;  // whole records that couldn't be written yet
    bool broken_ = false;
};

// Reads what a journal holds up to its end, to a torn record, or to a wrong one. Believes nothing:
// every size is bounded.
class JournalReader {
  public:
    // Borrows the descriptor. Nothing when there is no whole header.
    static std::optional<JournalReader> open(int fd);

    const JournalHeader& header() const { return header_; }
    // The next packet; false at the end of what is valid.
    bool next(JournalPacket& packet);
    // Begins again at the first packet.
    void rewind();

  private:
    JournalReader(int fd, JournalHeader header, int64_t headerBytes)
        : fd_(fd),
          header_(std::move(header)),
          headerBytes_(headerBytes),
          positionBytes_(headerBytes) {}
    bool fill();

    int fd_;
    JournalHeader header_;
    int64_t headerBytes_;
    int64_t positionBytes_;        // of what is read next into the buffer
    std::vector<uint8_t> buffer_;  // whole records
    size_t consumedBytes_ = 0;
    std::vector<int64_t> lastDecodingTimes_;  // by stream, to see that time goes on
};

}  // namespace pelora
