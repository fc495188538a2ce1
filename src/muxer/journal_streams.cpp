#include "muxer/journal_streams.h"

#include <algorithm>
#include <cstring>

#include "base/contract_error.h"
#include "ffmpeg/compat.h"

namespace pelora {
namespace {

using Bytes = std::vector<uint8_t>;

// One after the other, without their start codes.
std::vector<Bytes> nalUnits(const uint8_t* data, size_t sizeBytes) {
    std::vector<Bytes> units;
    size_t begin = 0;
    bool inside = false;
    for (size_t i = 0; i <= sizeBytes; ++i) {
        const bool startCode =
            i + 3 <= sizeBytes && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1;
        if (!startCode && i < sizeBytes) {
            continue;
        }
        if (inside) {
            size_t end = i;
            while (end > begin && data[end - 1] == 0) {
                --end;
            }
            units.emplace_back(data + begin, data + end);
        }
        inside = true;
        begin = i + 3;
    }
    return units;
}

// AVCDecoderConfigurationRecord (ISO/IEC 14496-15) of x264's extradata: parameter sets with start
// codes. Empty when there are none.
Bytes avcConfiguration(const uint8_t* data, size_t sizeBytes) {
    constexpr uint8_t kSequenceParameters = 7;
    constexpr uint8_t kPictureParameters = 8;
    if (sizeBytes > 0 && data[0] == 1) {
        return {data, data + sizeBytes};
    }
    Bytes sequence;
    Bytes picture;
    for (Bytes& unit : nalUnits(data, sizeBytes)) {
        const uint8_t type = unit.empty() ? 0 : unit[0] & 0x1F;
        if (type == kSequenceParameters && sequence.empty()) {
            sequence = std::move(unit);
        } else if (type == kPictureParameters && picture.empty()) {
            picture = std::move(unit);
        }
    }
    if (sequence.size() < 4 || picture.empty() || sequence.size() > 0xFFFF ||
        picture.size() > 0xFFFF) {
        return {};
    }
    // Version, profile, compatibility, level; lengths of four bytes; one set of each kind.
    Bytes record = {1, sequence[1], sequence[2], sequence[3], 0xFF};
    const auto append = [&record](uint8_t count, const Bytes& set) {
        record.push_back(count);
        record.push_back(static_cast<uint8_t>(set.size() >> 8));
        record.push_back(static_cast<uint8_t>(set.size()));
        record.insert(record.end(), set.begin(), set.end());
    };
    append(0xE1, sequence);
    append(1, picture);
    const uint8_t profile = sequence[1];
    if (profile != 66 && profile != 77 && profile != 88) {
        // 4:2:0, eight bits for each, no extensions: what our encoder is opened with.
        record.insert(record.end(), {0xFC | 1, 0xF8, 0xF8, 0});
    }
    return record;
}

}  // namespace

std::optional<JournalHeader> describeForJournal(const AVFormatContext& format) {
    JournalHeader header;
    header.dataStartBytes = avio_tell(format.pb);
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream& from = *format.streams[i];
        const AVCodecParameters& parameters = *from.codecpar;
        const auto extraBytes = static_cast<size_t>(parameters.extradata_size);
        JournalStream to;
        to.timeBaseNumerator = from.time_base.num;
        to.timeBaseDenominator = from.time_base.den;
        to.bitsPerSecond = parameters.bit_rate;
        to.profile = parameters.profile;
        to.level = parameters.level;
        to.format = parameters.format;
        if (parameters.codec_id == AV_CODEC_ID_H264) {
            to.kind = JournalStream::Kind::video;
            to.frameRate = from.avg_frame_rate.den == 1 ? from.avg_frame_rate.num : 0;
            to.width = parameters.width;
            to.height = parameters.height;
            to.colourRange = parameters.color_range;
            to.colourPrimaries = parameters.color_primaries;
            to.colourTransfer = parameters.color_trc;
            to.colourSpace = parameters.color_space;
            to.configuration = avcConfiguration(parameters.extradata, extraBytes);
        } else {
            to.kind = JournalStream::Kind::audio;
            to.sampleRate = parameters.sample_rate;
            to.channelCount = ffmpeg::channelCount(parameters);
            to.samplesPerPacket = parameters.frame_size;
            to.initialPaddingSamples = parameters.initial_padding;
            to.configuration.assign(parameters.extradata, parameters.extradata + extraBytes);
        }
        if (to.configuration.empty()) {
            return std::nullopt;
        }
        header.streams.push_back(std::move(to));
    }
    return header;
}

void addStream(AVFormatContext& format, const JournalStream& from) {
    AVStream* to = avformat_new_stream(&format, nullptr);
    const size_t extraBytes = from.configuration.size();
    auto* extra =
        to == nullptr
            ? nullptr
            : static_cast<uint8_t*>(av_mallocz(extraBytes + AV_INPUT_BUFFER_PADDING_SIZE));
    if (extra == nullptr) {
        throwContractError("avformat_new_stream failed for recovery");
    }
    std::copy(from.configuration.begin(), from.configuration.end(), extra);
    AVCodecParameters& parameters = *to->codecpar;
    parameters.extradata = extra;
    parameters.extradata_size = static_cast<int>(extraBytes);
    to->time_base = {from.timeBaseNumerator, from.timeBaseDenominator};
    parameters.bit_rate = from.bitsPerSecond;
    parameters.profile = from.profile;
    parameters.level = from.level;
    parameters.format = from.format;
    if (from.kind == JournalStream::Kind::video) {
        parameters.codec_type = AVMEDIA_TYPE_VIDEO;
        parameters.codec_id = AV_CODEC_ID_H264;
        if (from.frameRate > 0) {
            to->avg_frame_rate = {from.frameRate, 1};
        }
        parameters.width = from.width;
        parameters.height = from.height;
        parameters.color_range = static_cast<AVColorRange>(from.colourRange);
        parameters.color_primaries = static_cast<AVColorPrimaries>(from.colourPrimaries);
        parameters.color_trc = static_cast<AVColorTransferCharacteristic>(from.colourTransfer);
        parameters.color_space = static_cast<AVColorSpace>(from.colourSpace);
    } else {
        parameters.codec_type = AVMEDIA_TYPE_AUDIO;
        parameters.codec_id = AV_CODEC_ID_AAC;
        parameters.sample_rate = from.sampleRate;
        ffmpeg::setChannelCount(parameters, from.channelCount);
        parameters.frame_size = from.samplesPerPacket;
        parameters.initial_padding = from.initialPaddingSamples;
    }
}

}  // namespace pelora
