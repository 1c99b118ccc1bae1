/*
 * Supplies the audio answers to two questions of the shared stream decoder: whether a seek that
 * met the end of the data succeeded, and what silence precedes a late chunk.
 */
#include <Codecs/CodecBase/StreamDecoder.h>

#include <DataApi/DataFF.h>
#include <Timeline.h>

namespace Vexmor::Proc::Codec {

template <>
bool StreamDecoderAudio::IsEndAfterSeekAllowed() {
    const std::int64_t duration = GetDuration();
    // Without a known end, nothing shows that the position lies at or past it.
    if (duration == NO_TIME) return false;
    const std::int64_t left = TimeDifference(duration, m_seekPosition);
    if (left <= 0) return true;
    const boost::intrusive_ptr<Conf::IFormatCodecAudio> description = OutputDescription();
    if (!description) return false;
    const auto rate = static_cast<std::int32_t>(static_cast<std::uint32_t>(
        description->GetProperties()[Conf::IFormatCodecAudio::TAG_SAMPLE_RATE].GetInt64()));
    // At 48000 Hz, 41 us left gives 1968000 and passes, 42 us gives 2016000 and fails; 128 bits
    // keep a long remainder from overflowing.
    return static_cast<__int128>(rate) * left < 2000000;
}

template <>
StreamDecoderAudio::DataPtr StreamDecoderAudio::DuplicateDataAtBeginStream(
    const boost::intrusive_ptr<const IDataAudio>& data, const std::int64_t& time) const {
    const Conf::SampleInfo& info = data->GetSampleInfo();
    // May cover only part of the gap: the chunk stays held, so NextDelivery asks again from this
    // filler's end.
    const std::int64_t gap = SilencePiece(TimeDifference(data->GetTime(), time));
    const auto samples = static_cast<std::int32_t>(SamplesIn(gap, info.sampleRate));
    if (samples <= 0) return nullptr;
    boost::intrusive_ptr<IDataAudio> filler = DataAudioFF::CreateBySampleCount(info, samples);
    filler->SetTime(time);
    filler->SetDuration(gap);
    filler->SetSilence();
    return filler;
}

}  // namespace Vexmor::Proc::Codec
