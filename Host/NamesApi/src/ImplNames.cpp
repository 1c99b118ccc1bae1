/*
 * Defines the shared name; static initialisers elsewhere may run before it.
 */
#include <NamesApi/ImplNames.h>

namespace Vexmor::Proc::ImplNames {

const std::string DEFAULT = "Default";

}  // namespace Vexmor::Proc::ImplNames
