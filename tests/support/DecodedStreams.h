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
#include <MediaKinds.h>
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
    using namespace Proc;
    if (TakesMediaType<IDecoderVideo>(kind) || TakesMediaType<IDecoderAudio>(kind)) return KindRules{kind, true};
    if (TakesMediaType<IDecoderSubtitle>(kind)) return KindRules{kind, false};
    return std::nullopt;
}

// Through the plug-in's factories, as the host calls them; throws what the
// plug-in throws for a stream it refuses.
inline boost::intrusive_ptr<Proc::IStream> OpenDecoded(const boost::intrusive_ptr<Proc::IStreamRaw>& parent) {
    using namespace Proc;
    const MediaType kind = parent->GetMediaType();
    if (TakesMediaType<IDecoderVideo>(kind)) return Codec::CreateVideoDecoderStream(parent, CreateEffectFactory());
    if (TakesMediaType<IDecoderAudio>(kind)) {
        return Codec::CreateAudioDecoderStream(parent, CreateEffectFactory(Conf::SampleInfo()));
    }
    if (TakesMediaType<IDecoderSubtitle>(kind)) {
        return Codec::CreateSubtitleDecoderStream(parent, CreateEffectFactory());
    }
    throw std::logic_error("no stream decoder for this media kind");
}

}  // namespace Vexmor::Test
