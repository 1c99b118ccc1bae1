#pragma once

// The plug-in's stream decoder for a demuxed stream of any kind, made by the
// plug-in's factories, and a table of what each kind promises about its
// timeline.

#include <optional>
#include <stdexcept>

#include <boost/intrusive_ptr.hpp>

#include <Codecs/AvUnpack/Registration.h>
#include <Effects/EffectFactory.h>
#include <FormatApi/Types.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Test {

struct KindRules {
    MediaType kind;
    // Video and audio tile the timeline from the start or the position sought;
    // subtitle items only come in the order of their times.
    bool gapless;
};

// Empty when the plug-in has no stream decoder of that kind yet.
inline std::optional<KindRules> RulesOf(MediaType kind) {
    switch (kind) {
    case MEDIA_TYPE_VIDEO:
    case MEDIA_TYPE_AUDIO: return KindRules{kind, true};
    case MEDIA_TYPE_SUBTITLE_TEXT:
    case MEDIA_TYPE_SUBTITLE_BITMAP: return KindRules{kind, false};
    default: return std::nullopt;
    }
}

// Through the plug-in's factories, as the host calls them; throws what the
// plug-in throws for a stream it refuses.
inline boost::intrusive_ptr<Proc::IStream> OpenDecoded(const boost::intrusive_ptr<Proc::IStreamRaw>& parent) {
    switch (parent->GetMediaType()) {
    case MEDIA_TYPE_VIDEO: return Proc::Codec::CreateVideoDecoderStream(parent, Proc::CreateEffectFactory());
    case MEDIA_TYPE_AUDIO:
        return Proc::Codec::CreateAudioDecoderStream(parent, Proc::CreateEffectFactory(Conf::SampleInfo()));
    case MEDIA_TYPE_SUBTITLE_TEXT:
    case MEDIA_TYPE_SUBTITLE_BITMAP:
        return Proc::Codec::CreateSubtitleDecoderStream(parent, Proc::CreateEffectFactory());
    default:
        throw std::logic_error("no stream decoder for this media kind");
    }
}

}  // namespace Vexmor::Test
