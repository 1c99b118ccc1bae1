/*
 * Fills in, measures and compares descriptions of audio samples.
 */
#include <FormatApi/Types.h>

#include <bitset>

namespace Vexmor::Conf {

void SampleInfo::Init(SampleFormats sampleFormat, int rate, ChannelLayout channelLayout, int channelCount) {
    sampleRate = rate;
    format = sampleFormat;
    layout = channelLayout;
    // A known layout decides the count by its set bits: 0x60F has six, so channelCount is ignored.
    channels = channelLayout == CHANNEL_LAYOUT_UNKNOWN
                   ? channelCount
                   : static_cast<int>(std::bitset<64>(static_cast<std::uint64_t>(channelLayout)).count());
}

// Relies on the enumerator order: planar formats start at SAMPLE_FMT_U8P, and packed S64 is the
// lone exception after it. SAMPLE_FMT_NONE (-1) counts as packed.
bool SampleInfo::IsPlanar() const { return format >= SAMPLE_FMT_U8P && format != SAMPLE_FMT_S64; }

int SampleInfo::BytesPerSample() const {
    switch (format) {
    case SAMPLE_FMT_U8:
    case SAMPLE_FMT_U8P: return 1;
    case SAMPLE_FMT_S16:
    case SAMPLE_FMT_S16P: return 2;
    case SAMPLE_FMT_S32:
    case SAMPLE_FMT_S32P:
    case SAMPLE_FMT_FLT:
    case SAMPLE_FMT_FLTP: return 4;
    case SAMPLE_FMT_DBL:
    case SAMPLE_FMT_DBLP:
    case SAMPLE_FMT_S64:
    case SAMPLE_FMT_S64P: return 8;
    case SAMPLE_FMT_NONE: break;
    }
    // An unset format has size 0, so check before dividing by it.
    return 0;
}

// Layout counts too: 0x60F and 0x3F differ despite six channels each.
bool SampleInfo::operator==(const SampleInfo& other) const {
    return sampleRate == other.sampleRate && format == other.format && layout == other.layout &&
           channels == other.channels;
}

}  // namespace Vexmor::Conf
