#pragma once

#include <boost/intrusive_ptr.hpp>

#include <FormatApi/Types.h>
#include <StreamApi/Effects.h>

namespace Vexmor::Proc {

// The host's effect factory: knows IResample::CLASS_ID (libswresample).
boost::intrusive_ptr<IEffectFactory> CreateEffectFactory();
// Its resamplers convert to resampleTarget, whatever format description they are
// given; what the target leaves unset (0, SAMPLE_FMT_NONE, CHANNEL_LAYOUT_UNKNOWN)
// stays as the decoder gives it. Nothing set: chunks pass unchanged.
boost::intrusive_ptr<IEffectFactory> CreateEffectFactory(const Conf::SampleInfo& resampleTarget);

}  // namespace Vexmor::Proc
