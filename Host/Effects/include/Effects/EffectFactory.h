#pragma once

#include <boost/intrusive_ptr.hpp>

#include <StreamApi/Effects.h>

namespace Vexmor::Proc {

// The host's effect factory: knows IResample::CLASS_ID (libswresample).
boost::intrusive_ptr<IEffectFactory> CreateEffectFactory();

}  // namespace Vexmor::Proc
