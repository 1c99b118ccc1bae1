#include <Codecs/CodecBase/StreamDecoderAudio.h>

#include <DataApi/DataFF.h>
#include <Exceptions.h>
#include <Timeline.h>

namespace Vexmor::Proc::Codec {

boost::intrusive_ptr<IStreamAudio> StreamDecoderAudio::Create(const boost::intrusive_ptr<IStreamRaw>& parentStream,
                                                              UniquePtr<IDecoderAudio>& decoder) {
    // An empty parent is rejected by the construction before anything is asked of it.
    if (parentStream && parentStream->GetMediaType() != MEDIA_TYPE_AUDIO) {
        THROW_EXCEPTION(DecoderException()
                        << TagDescription("Media type of input stream is incompatible with audio decoder.")
                        << TagMediaType(parentStream->GetMediaType()));
    }
    return boost::intrusive_ptr<IStreamAudio>(new StreamDecoderAudio(parentStream, decoder));
}

StreamDecoderAudio::StreamDecoderAudio(const boost::intrusive_ptr<IStreamRaw>& parentStream,
                                       UniquePtr<IDecoderAudio>& decoder)
    : StreamDecoderImpl<IDecoderAudio>(parentStream, decoder, true) {}

// No hook may run once this part of the object is gone.
StreamDecoderAudio::~StreamDecoderAudio() { EndReadingThread(); }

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
    return static_cast<__int128>(rate) * left < 2000000;
}

boost::intrusive_ptr<IDataAudio> StreamDecoderAudio::DuplicateDataAtBeginStream(
    const boost::intrusive_ptr<const IDataAudio>& data, const std::int64_t& time) const {
    const Conf::SampleInfo& info = data->GetSampleInfo();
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
