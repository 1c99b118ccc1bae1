#pragma once

#include <memory>

#include <boost/intrusive_ptr.hpp>

#include <Effects/EffectFactory.h>
#include <StreamApi/Effects.h>

namespace Vexmor::Proc::Effects {

// Converts to the format of the description it is given.
boost::intrusive_ptr<IResample> CreateResample();
// Converts to target whatever the description says; parts of target left
// unset (0, SAMPLE_FMT_NONE, CHANNEL_LAYOUT_UNKNOWN) follow the input.
boost::intrusive_ptr<IResample> CreateResample(const Conf::SampleInfo& target,
                                               std::shared_ptr<PrimedSeek> seek = nullptr);

// Input samples that the resampling filter reaches over, from inputRate to
// outputRate: libswresample gives nothing for an input shorter than that, not
// even when flushed (ten samples at 1 Hz). Bounded, whatever the ratio.
int FilterSpan(int inputRate, int outputRate);

}  // namespace Vexmor::Proc::Effects
