#pragma once

#include <boost/intrusive_ptr.hpp>

#include <StreamApi/Effects.h>

namespace Vexmor::Proc::Effects {

boost::intrusive_ptr<IResample> CreateResample();

}  // namespace Vexmor::Proc::Effects
