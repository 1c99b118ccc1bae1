// Packets and times of one audio codec, picked by the first byte, through a
// parent stream straight into StreamDecoderAudio: the sample clock, sync
// rules, plane FIFOs, silence, the decoding window and seeks without a
// container, at any rate from 1 Hz to 768 kHz and 1 to 64 channels.
#include <cstddef>
#include <cstdint>

#include <AvGlue/AvGlue.h>
#include <FormatApi/FormatCodec.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "support/Codecs.h"
#include "support/PacketParent.h"
#include "support/PacketRun.h"

namespace Vexmor::Fuzz {
namespace {

constexpr std::uint32_t MAX_RATE = 768000;
constexpr std::uint32_t MAX_CHANNELS = 64;

boost::intrusive_ptr<Conf::IFormatCodecAudio> Describe(const OneStreamContext& context, const PacketInput& input) {
    const AVCodecID codec = Pick(AUDIO_CODECS, input.codec);
    AVCodecParameters& parameters = context.Parameters();
    parameters.sample_rate = static_cast<int>(1 + input.param0 % MAX_RATE);
    av_channel_layout_uninit(&parameters.ch_layout);
    av_channel_layout_default(&parameters.ch_layout, static_cast<int>(1 + input.param1 % MAX_CHANNELS));
    context.SetExtradata(input.extradata, input.extradataSize);
    auto description = Conf::CreateFormatCodecAudio(avcodec_get_name(codec));
    Conf::SampleInfo info;
    const std::uint64_t mask =
        parameters.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? parameters.ch_layout.u.mask : 0;
    info.Init(SampleFormatVexmorFromFFMPEG(static_cast<AVSampleFormat>(parameters.format)), parameters.sample_rate,
              ChannelLayoutVexmorFromFFMPEG(mask), parameters.ch_layout.nb_channels);
    description->SetSampleInfo(info);
    context.Attach(*description);
    return description;
}

}  // namespace

void Run(const PacketInput& input) {
    const OneStreamContext context(AVMEDIA_TYPE_AUDIO, Pick(AUDIO_CODECS, input.codec), input.timeBaseChoice);
    boost::intrusive_ptr<Proc::IStreamRaw> parent(new PacketParent(MEDIA_TYPE_AUDIO, input, Describe(context, input)));
    Exercise(parent, MEDIA_TYPE_AUDIO, input);
}

}  // namespace Vexmor::Fuzz
