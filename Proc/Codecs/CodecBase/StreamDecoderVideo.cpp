#include <Codecs/CodecBase/StreamDecoder.h>

#include <algorithm>

#include <Timeline.h>

namespace Vexmor::Proc::Codec {

template <>
bool StreamDecoderVideo::IsEndAfterSeekAllowed() {
    return false;
}

template <>
StreamDecoderVideo::DataPtr StreamDecoderVideo::DuplicateDataAtBeginStream(
    const boost::intrusive_ptr<const IDataVideo>& data, const std::int64_t& time) const {
    const std::int64_t wholeGap = TimeDifference(data->GetTime(), time);
    const std::int64_t gap = wholeGap > MAX_GAP_IN_PIECES ? wholeGap : std::min(wholeGap, MAX_REPEAT_DURATION);
    // A filler is a new item on the picture's planes: pictures are never
    // written once decoded, so sharing them spares a copy per filler.
    boost::intrusive_ptr<IDataVideo> filler = data->Clone(true);
    filler->SetTime(time);
    filler->SetDuration(gap);
    return filler;
}

}  // namespace Vexmor::Proc::Codec
