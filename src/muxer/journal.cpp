#include "muxer/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

#include "base/debug_log.h"
#include "muxer/checksum.h"
#include "muxer/file_writing.h"

namespace pelora {
namespace {

// Changes with the layout: a journal of another version isn't read.
constexpr std::array<uint8_t, 8> kMagic = {'M', 'R', 'J', 'O', 'U', 'R', 'N', '1'};
constexpr size_t kLengthBytes = 4;
constexpr size_t kChecksumBytes = 4;
constexpr size_t kMostHeaderBytes = size_t{256} * 1024;
constexpr size_t kMostStreams = 2;
constexpr size_t kMostConfigurationBytes = size_t{64} * 1024;
// No picture that can be encoded comes near to it.
constexpr uint32_t kMostPacketBytes = 256 * 1024 * 1024;
// A year at a nanosecond: libavformat's arithmetic stays far from its limits.
constexpr int64_t kMostTime = int64_t{1} << 55;
constexpr size_t kReadPackets = 2048;
constexpr uint8_t kKeyFlag = 1;
// Some minutes of packets.
constexpr size_t kMostWaitingBytes = size_t{1024} * 1024;

// Little-endian, whatever the machine.
class Encoder {
  public:
    void number(uint64_t value, size_t sizeBytes) {
        for (size_t i = 0; i < sizeBytes; ++i) {
            bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    }
    void int32(int32_t value) { number(static_cast<uint32_t>(value), 4); }
    void int64(int64_t value) { number(static_cast<uint64_t>(value), 8); }
    void bytes(const uint8_t* data, size_t count) {
        bytes_.insert(bytes_.end(), data, data + count);
    }
    std::vector<uint8_t>& result() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// Reads within its bounds; beyond them everything is 0 and `complete` false.
class Decoder {
  public:
    Decoder(const uint8_t* data, size_t sizeBytes) : data_(data), sizeBytes_(sizeBytes) {}

    uint64_t number(size_t count) {
        if (sizeBytes_ - at_ < count) {
            complete_ = false;
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < count; ++i) {
            value |= static_cast<uint64_t>(data_[at_ + i]) << (8 * i);
        }
        at_ += count;
        return value;
    }
    int32_t int32() { return static_cast<int32_t>(static_cast<uint32_t>(number(4))); }
    int64_t int64() { return static_cast<int64_t>(number(8)); }
    std::vector<uint8_t> bytes(size_t count) {
        if (sizeBytes_ - at_ < count) {
            complete_ = false;
            return {};
        }
        at_ += count;
        return {data_ + at_ - count, data_ + at_};
    }
    bool complete() const { return complete_; }

  private:
    const uint8_t* data_;
    size_t sizeBytes_;
    size_t at_ = 0;
    bool complete_ = true;
};

// Every number of a stream, in the order of the journal: one list for both directions.
template <typename Stream, typename Visit>
void visitNumbers(Stream& stream, Visit visit) {
    visit(stream.timeBaseNumerator);
    visit(stream.timeBaseDenominator);
    visit(stream.frameRate);
    visit(stream.profile);
    visit(stream.level);
    visit(stream.format);
    visit(stream.width);
    visit(stream.height);
    visit(stream.colourRange);
    visit(stream.colourPrimaries);
    visit(stream.colourTransfer);
    visit(stream.colourSpace);
    visit(stream.sampleRate);
    visit(stream.channelCount);
    visit(stream.samplesPerPacket);
    visit(stream.initialPaddingSamples);
}

bool within(int64_t value, int64_t least, int64_t most) {
    return value >= least && value <= most;
}

bool isPlausible(const JournalStream& stream) {
    constexpr int32_t kMostTicks = 1'000'000'000;
    if (!within(stream.timeBaseNumerator, 1, kMostTicks) ||
        !within(stream.timeBaseDenominator, 1, kMostTicks) ||
        !within(stream.bitsPerSecond, 0, std::numeric_limits<int32_t>::max()) ||
        stream.configuration.empty()) {
        return false;
    }
    switch (stream.kind) {
        case JournalStream::Kind::video:
            return within(stream.width, 1, 65535) && within(stream.height, 1, 65535) &&
                   within(stream.frameRate, 0, kMostTicks) && within(stream.format, 0, 255) &&
                   // What these enumerations know in every generation.
                   within(stream.colourRange, 0, 2) && within(stream.colourPrimaries, 0, 22) &&
                   within(stream.colourTransfer, 0, 18) && within(stream.colourSpace, 0, 14) &&
                   stream.configuration.front() == 1;  // avcC, not start codes
        case JournalStream::Kind::audio:
            return within(stream.sampleRate, 1, 1'048'575) && within(stream.channelCount, 1, 64) &&
                   within(stream.format, 0, 255) && within(stream.samplesPerPacket, 1, 65535) &&
                   within(stream.initialPaddingSamples, 0, 65535);
    }
    return false;
}

std::optional<JournalHeader> decodeHeader(Decoder decoder) {
    JournalHeader header;
    header.dataStartBytes = decoder.int64();
    const uint64_t count = decoder.number(1);
    if (!within(header.dataStartBytes, 1, 1 << 20) || count < 1 || count > kMostStreams) {
        return std::nullopt;
    }
    for (uint64_t i = 0; i < count; ++i) {
        JournalStream stream;
        stream.kind = static_cast<JournalStream::Kind>(decoder.number(1));
        stream.bitsPerSecond = decoder.int64();
        visitNumbers(stream, [&](int32_t& value) { value = decoder.int32(); });
        const uint64_t configurationBytes = decoder.number(4);
        if (configurationBytes > kMostConfigurationBytes) {
            return std::nullopt;
        }
        stream.configuration = decoder.bytes(configurationBytes);
        if (!decoder.complete() || !isPlausible(stream)) {
            return std::nullopt;
        }
        header.streams.push_back(std::move(stream));
    }
    return header;
}

bool decodePacket(const uint8_t* record, JournalPacket& packet) {
    Decoder decoder(record, kJournalPacketBytes);
    packet.stream = static_cast<uint8_t>(decoder.number(1));
    packet.key = (decoder.number(1) & kKeyFlag) != 0;
    decoder.number(2);
    packet.sizeBytes = static_cast<uint32_t>(decoder.number(4));
    packet.decodingTime = decoder.int64();
    packet.presentationOffset = decoder.int32();
    packet.duration = decoder.int32();
    packet.checksum = static_cast<uint32_t>(decoder.number(4));
    const auto checksum = static_cast<uint32_t>(decoder.number(kChecksumBytes));
    return checksum == checksumOf(record, kJournalPacketBytes - kChecksumBytes);
}

bool isPlausible(const JournalPacket& packet, const std::vector<int64_t>& lastDecodingTimes) {
    return packet.stream < lastDecodingTimes.size() &&
           within(packet.sizeBytes, 1, kMostPacketBytes) &&
           within(packet.decodingTime, -kMostTime, kMostTime) &&
           packet.decodingTime > lastDecodingTimes[packet.stream] &&
           packet.presentationOffset >= 0 && packet.duration >= 0;
}

constexpr int64_t kNoTimeYet = std::numeric_limits<int64_t>::min();

}  // namespace

std::string journalPathOf(const std::string& recordingPath) {
    return recordingPath + ".journal";
}

std::vector<uint8_t> encodeJournalHeader(const JournalHeader& header) {
    Encoder body;
    body.int64(header.dataStartBytes);
    body.number(header.streams.size(), 1);
    for (const JournalStream& stream : header.streams) {
        body.number(static_cast<uint64_t>(stream.kind), 1);
        body.int64(stream.bitsPerSecond);
        visitNumbers(stream, [&](const int32_t& value) { body.int32(value); });
        body.number(stream.configuration.size(), 4);
        body.bytes(stream.configuration.data(), stream.configuration.size());
    }
    Encoder whole;
    whole.bytes(kMagic.data(), kMagic.size());
    whole.number(body.result().size(), kLengthBytes);
    whole.bytes(body.result().data(), body.result().size());
    whole.number(checksumOf(whole.result().data(), whole.result().size()), kChecksumBytes);
    return whole.result();
}

void encodeJournalPacket(const JournalPacket& packet, uint8_t (&record)[kJournalPacketBytes]) {
    Encoder encoder;
    encoder.number(packet.stream, 1);
    encoder.number(packet.key ? kKeyFlag : 0, 1);
    encoder.number(0, 2);
    encoder.number(packet.sizeBytes, 4);
    encoder.int64(packet.decodingTime);
    encoder.int32(packet.presentationOffset);
    encoder.int32(packet.duration);
    encoder.number(packet.checksum, 4);
    encoder.number(checksumOf(encoder.result().data(), encoder.result().size()), kChecksumBytes);
    std::copy(encoder.result().begin(), encoder.result().end(), record);
}

std::optional<JournalWriter> JournalWriter::begin(const std::string& recordingPath,
                                                  const JournalHeader& header) {
    const std::string path = journalPathOf(recordingPath);
    // Not emptied yet: what has this name may be somebody's. Links aren't followed.
    UniqueFd fd(::open(path.c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666));
    if (!fd) {
        linuxDebugLog("Mp4Muxer.open: no journal: " + std::string(std::strerror(errno)));
        return std::nullopt;
    }
    struct stat status {};
    std::array<uint8_t, kMagic.size()> magic{};
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        (status.st_size > 0 &&
         (readWholeAt(fd.get(), magic.data(), magic.size(), 0) != 0 || magic != kMagic))) {
        linuxDebugLog("Mp4Muxer.open: no journal: there is another file of its name");
        return std::nullopt;
    }
    // The journal of a recording whose file was moved away while it goes on, or the file of a
    // camera that was given this name. A file system without locks has its journals all the same.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        linuxDebugLog("Mp4Muxer.open: no journal: somebody writes a file of its name");
        return std::nullopt;
    }
    const std::vector<uint8_t> bytes = encodeJournalHeader(header);
    const int error =
        ftruncate(fd.get(), 0) != 0 ? errno : writeWholeAt(fd.get(), bytes.data(), bytes.size(), 0);
    if (error != 0) {
        linuxDebugLog("Mp4Muxer.open: no journal: " + std::string(std::strerror(error)));
        unlink(path.c_str());
        return std::nullopt;
    }
    return JournalWriter(path, std::move(fd), static_cast<int64_t>(bytes.size()));
}

void JournalWriter::append(const JournalPacket& packet) noexcept {
    if (broken_) {
        return;
    }
    try {
        uint8_t record[kJournalPacketBytes];
        encodeJournalPacket(packet, record);
        waiting_.insert(waiting_.end(), std::begin(record), std::end(record));
        const int error = writeWholeAt(fd_.get(), waiting_.data(), waiting_.size(), sizeBytes_);
        if (error == 0) {
            sizeBytes_ += static_cast<int64_t>(waiting_.size());
            waiting_.clear();
        } else if (waiting_.size() >= kMostWaitingBytes) {
            broken_ = true;
            linuxDebugLog("Mp4Muxer: the journal ends: " + std::string(std::strerror(error)));
        }
    } catch (const std::bad_alloc&) {
        broken_ = true;
    }
}

void JournalWriter::remove() noexcept {
    // Only what is still ours: another file may have taken the name.
    struct stat named {};
    struct stat open {};
    if (lstat(path_.c_str(), &named) == 0 && fstat(fd_.get(), &open) == 0 &&
        named.st_ino == open.st_ino && named.st_dev == open.st_dev) {
        unlink(path_.c_str());
    }
    broken_ = true;
}

std::optional<JournalReader> JournalReader::open(int fd) {
    std::array<uint8_t, kMagic.size() + kLengthBytes> start{};
    if (readWholeAt(fd, start.data(), start.size(), 0) != 0 ||
        !std::equal(kMagic.begin(), kMagic.end(), start.begin())) {
        return std::nullopt;
    }
    const uint64_t bodyBytes =
        Decoder(start.data() + kMagic.size(), kLengthBytes).number(kLengthBytes);
    if (bodyBytes > kMostHeaderBytes) {
        return std::nullopt;
    }
    std::vector<uint8_t> whole(start.size() + bodyBytes + kChecksumBytes);
    if (readWholeAt(fd, whole.data(), whole.size(), 0) != 0) {
        return std::nullopt;
    }
    const size_t checkedBytes = whole.size() - kChecksumBytes;
    if (Decoder(whole.data() + checkedBytes, kChecksumBytes).number(kChecksumBytes) !=
        checksumOf(whole.data(), checkedBytes)) {
        return std::nullopt;
    }
    std::optional<JournalHeader> header =
        decodeHeader(Decoder(whole.data() + start.size(), bodyBytes));
    if (!header) {
        return std::nullopt;
    }
    JournalReader reader(fd, std::move(*header), static_cast<int64_t>(whole.size()));
    reader.rewind();
    return reader;
}

void JournalReader::rewind() {
    positionBytes_ = headerBytes_;
    buffer_.clear();
    consumedBytes_ = 0;
    lastDecodingTimes_.assign(header_.streams.size(), kNoTimeYet);
}

bool JournalReader::fill() {
    buffer_.resize(kReadPackets * kJournalPacketBytes);
    consumedBytes_ = 0;
    ssize_t count = 0;
    do {
        count = pread(fd_, buffer_.data(), buffer_.size(), positionBytes_);
    } while (count < 0 && errno == EINTR);
    const size_t whole =
        count < 0 ? 0 : static_cast<size_t>(count) / kJournalPacketBytes * kJournalPacketBytes;
    buffer_.resize(whole);
    positionBytes_ += static_cast<int64_t>(whole);
    return whole > 0;
}

bool JournalReader::next(JournalPacket& packet) {
    if (consumedBytes_ == buffer_.size() && !fill()) {
        return false;
    }
    if (!decodePacket(buffer_.data() + consumedBytes_, packet) ||
        !isPlausible(packet, lastDecodingTimes_)) {
        return false;  // and again so, when asked again
    }
    consumedBytes_ += kJournalPacketBytes;
    lastDecodingTimes_[packet.stream] = packet.decodingTime;
    return true;
}

}  // namespace pelora
