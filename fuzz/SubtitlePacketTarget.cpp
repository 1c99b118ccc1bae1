// Packets and times of one subtitle codec, picked by the first byte, through a
// parent stream straight into StreamDecoderSubtitle: display times, the DVD
// palette, DVB rescaling to a described display, character encodings, the
// window after seeks, without a container. Items must come in the order of
// their times, whatever order the packets come in.
//
// The parameters (PacketInput.h):
//   param0  codec width (low 16 bits) and height (high 16 bits); for DVB also
//           the described display size when param1 bit 0 is set
//   param1  bit 0: a DVB display size; bits 1-2: charset (none, cp1251, a
//           name iconv does not know, native); bit 3: a DVD palette in the
//           extradata when the input has none
#include <cstddef>
#include <cstdint>
#include <string>

#include <FormatApi/FormatCodec.h>

#include "support/Codecs.h"
#include "support/PacketParent.h"
#include "support/PacketRun.h"

namespace Vexmor::Fuzz {
namespace {

// Rescaling costs per target pixel; larger displays would only make runs slow.
constexpr std::uint32_t MAX_SIDE = 2048;
constexpr std::uint32_t WITH_DVB_DISPLAY = 1, CHARSET_SHIFT = 1, WITH_DVD_PALETTE = 8;

const char* const CHARSETS[] = {nullptr, "cp1251", "no-such-charset", "native"};

// The text a DVD stream's index file gives the decoder.
const std::string DVD_PALETTE =
    "palette: 000000, ffffff, 808080, 000000, ff0000, 00ff00, 0000ff, ffff00, "
    "ff00ff, 00ffff, 404040, c0c0c0, 800000, 008000, 000080, 808000\n";

bool IsText(AVCodecID codec) { return codec == AV_CODEC_ID_SUBRIP || codec == AV_CODEC_ID_ASS; }

boost::intrusive_ptr<Conf::IFormatCodecSubtitle> Describe(const OneStreamContext& context, const PacketInput& input) {
    const AVCodecID codec = Pick(SUBTITLE_CODECS, input.codec);
    const auto width = static_cast<int>((input.param0 & 0xFFFF) % (MAX_SIDE + 1));
    const auto height = static_cast<int>((input.param0 >> 16) % (MAX_SIDE + 1));
    context.Parameters().width = width;
    context.Parameters().height = height;
    if (codec == AV_CODEC_ID_DVD_SUBTITLE && input.extradataSize == 0 && (input.param1 & WITH_DVD_PALETTE)) {
        context.SetExtradata(reinterpret_cast<const std::uint8_t*>(DVD_PALETTE.data()), DVD_PALETTE.size());
    } else {
        context.SetExtradata(input.extradata, input.extradataSize);
    }
    auto description = Conf::CreateFormatCodecSubtitle(
        avcodec_get_name(codec), IsText(codec) ? MEDIA_TYPE_SUBTITLE_TEXT : MEDIA_TYPE_SUBTITLE_BITMAP);
    Core::Property& properties = description->GetProperties();
    if (input.param1 & WITH_DVB_DISPLAY) {
        properties.SetChild(Conf::IFormatCodecSubtitle::TAG_DVB_WIDTH, static_cast<std::int64_t>(width));
        properties.SetChild(Conf::IFormatCodecSubtitle::TAG_DVB_HEIGHT, static_cast<std::int64_t>(height));
    }
    if (const char* charset = CHARSETS[(input.param1 >> CHARSET_SHIFT) & 3]) {
        properties.SetChild(Conf::IFormatCodecSubtitle::TAG_CHARSET_ENCODING, std::string(charset));
    }
    context.Attach(*description);
    return description;
}

}  // namespace

void Run(const PacketInput& input) {
    const AVCodecID codec = Pick(SUBTITLE_CODECS, input.codec);
    const OneStreamContext context(AVMEDIA_TYPE_SUBTITLE, codec, input.timeBaseChoice);
    const MediaType kind = IsText(codec) ? MEDIA_TYPE_SUBTITLE_TEXT : MEDIA_TYPE_SUBTITLE_BITMAP;
    boost::intrusive_ptr<Proc::IStreamRaw> parent(new PacketParent(kind, input, Describe(context, input)));
    Exercise(parent, kind, input);
}

}  // namespace Vexmor::Fuzz
