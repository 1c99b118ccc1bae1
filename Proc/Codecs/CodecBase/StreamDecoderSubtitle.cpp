/*
 * Accepts subtitle seeks that run out of data and refuses to make gap fillers.
 */
#include <Codecs/CodecBase/StreamDecoder.h>

#include <stdexcept>

#include <Exceptions.h>

namespace Vexmor::Proc::Codec {

template <>
bool StreamDecoderSubtitle::IsEndAfterSeekAllowed() {
    return true;
}

template <>
StreamDecoderSubtitle::DataPtr StreamDecoderSubtitle::DuplicateDataAtBeginStream(
    const boost::intrusive_ptr<const IDataSubtitle>& /*data*/, const std::int64_t& /*time*/) const {
    // NextDelivery asks for fillers only where the kind sets FILLS_GAPS.
    THROW_EXCEPTION(std::logic_error("This method should not be called"));
}

}  // namespace Vexmor::Proc::Codec
