// Packets and times of one video codec, picked by the first byte, through a
// parent stream straight into StreamDecoderVideo: time stamps, the hold-back,
// the decoding window, fillers, seeks and resizing without a container.
#include <cstddef>
#include <cstdint>

#include <FormatApi/FormatCodec.h>

#include "support/Codecs.h"
#include "support/PacketParent.h"
#include "support/PacketRun.h"

namespace Vexmor::Fuzz {
namespace {

// Larger pictures are the extreme-value tests' business; here they would only
// make every run slow.
constexpr std::uint32_t MAX_SIDE = 2048;
constexpr unsigned CODEC_STILL_IMAGE = 0x80;

boost::intrusive_ptr<Conf::IFormatCodecVideo> Describe(const OneStreamContext& context, const PacketInput& input) {
    const AVCodecID codec = Pick(VIDEO_CODECS, input.codec & 0x7F);
    const int width = static_cast<int>(input.param0 % (MAX_SIDE + 1));
    const int height = static_cast<int>(input.param1 % (MAX_SIDE + 1));
    context.Parameters().width = width;
    context.Parameters().height = height;
    context.SetExtradata(input.extradata, input.extradataSize);
    auto description = Conf::CreateFormatCodecVideo(avcodec_get_name(codec));
    description->GetProperties().SetChild(Conf::IFormatCodecVideo::TAG_WIDTH, static_cast<std::int64_t>(width));
    description->GetProperties().SetChild(Conf::IFormatCodecVideo::TAG_HEIGHT, static_cast<std::int64_t>(height));
    description->GetProperties().SetChild(Conf::IFormatCodecVideo::TAG_IMAGE_FLAG,
                                          (input.codec & CODEC_STILL_IMAGE) != 0);
    context.Attach(*description);
    return description;
}

}  // namespace

void Run(const PacketInput& input) {
    const OneStreamContext context(AVMEDIA_TYPE_VIDEO, Pick(VIDEO_CODECS, input.codec & 0x7F),
                                   input.timeBaseChoice);
    boost::intrusive_ptr<Proc::IStreamRaw> parent(new PacketParent(MEDIA_TYPE_VIDEO, input, Describe(context, input)));
    Exercise(parent, MEDIA_TYPE_VIDEO, input);
}

}  // namespace Vexmor::Fuzz
