// Torn and hostile journals over any file: recovery ends by a contract error or with an index, and
// reads and writes nothing beyond its bounds. Checksums are made right, or nothing would get past
// them.
#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "base/unique_fd.h"
#include "muxer/checksum.h"
#include "muxer/journal.h"
#include "muxer/recovery.h"

namespace {

constexpr size_t kLengthAt = 8;
constexpr size_t kBodyAt = 12;
constexpr size_t kChecksumBytes = 4;

uint32_t numberAt(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

void putNumber(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// The header's checksum, and of each record its own and that of the bytes it names.
void makeChecksumsRight(std::vector<uint8_t>& journal, const std::vector<uint8_t>& file) {
    if (journal.size() < kBodyAt + sizeof(int64_t)) {
        return;
    }
    std::memcpy(journal.data(), "MRJOURN1", kLengthAt);
    const size_t end = kBodyAt + size_t{numberAt(journal, kLengthAt)};
    if (end + kChecksumBytes > journal.size()) {
        return;
    }
    putNumber(journal, end, pelora::checksumOf(journal.data(), end));
    size_t dataAt = numberAt(journal, kBodyAt);
    for (size_t at = end + kChecksumBytes; at + pelora::kJournalPacketBytes <= journal.size();
         at += pelora::kJournalPacketBytes) {
        const size_t sizeBytes = numberAt(journal, at + 4);
        if (sizeBytes <= file.size() && dataAt <= file.size() - sizeBytes) {
            putNumber(journal, at + 24, pelora::checksumOf(file.data() + dataAt, sizeBytes));
            dataAt += sizeBytes;
        }
        putNumber(journal, at + 28, pelora::checksumOf(journal.data() + at, 28));
    }
}

pelora::UniqueFd memoryFile(const std::vector<uint8_t>& bytes) {
    pelora::UniqueFd file(memfd_create("fuzz", MFD_CLOEXEC));
    if (!file ||
        write(file.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    av_log_set_level(AV_LOG_QUIET);
    const bool correct = (data[0] & 1) != 0;
    const size_t fileBytes = std::min<size_t>(size - 3, size_t{data[1]} * 256 + data[2]);
    const std::vector<uint8_t> file(data + 3, data + 3 + fileBytes);
    std::vector<uint8_t> journal(data + 3 + fileBytes, data + size);
    if (correct) {
        makeChecksumsRight(journal, file);
    }
    const pelora::UniqueFd recordingFile = memoryFile(file);
    const pelora::UniqueFd journalFile = memoryFile(journal);
    try {
        const pelora::Recovered recovered =
            pelora::recoverInPlace(recordingFile.get(), journalFile.get(), "fuzz");
        if (recovered.lostBytes < 0 || recovered.lostBytes > static_cast<int64_t>(file.size())) {
            std::abort();
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
