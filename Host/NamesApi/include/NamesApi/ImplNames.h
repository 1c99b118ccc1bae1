/*
 * Declares an implementation name as one string shared by its users.
 */
#pragma once

#include <string>

namespace Vexmor::Proc::ImplNames {

extern const std::string DEFAULT;

}  // namespace Vexmor::Proc::ImplNames
