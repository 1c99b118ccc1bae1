#pragma once

#include <boost/intrusive_ptr.hpp>

#include <StreamApi/Effects.h>

namespace Vexmor::Proc::Effects {

// Converts to the format of the description it is given.
boost::intrusive_ptr<IResample> CreateResample();
// Converts to target whatever the description says; parts of target left
// unset (0, SAMPLE_FMT_NONE, CHANNEL_LAYOUT_UNKNOWN) follow the input.
boost::intrusive_ptr<IResample> CreateResample(const Conf::SampleInfo& target);

}  // namespace Vexmor::Proc::Effects
