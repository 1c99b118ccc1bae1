// Modules a host must refuse or that give it nothing: built from this one
// file with TEST_MODULE_EXPORT naming what each exports.
#include <StreamApi/Decoder.h>

#if defined(TEST_MODULE_REGISTRATOR)
// Registers nothing.
extern "C" __attribute__((visibility("default"))) void Registrator(Vexmor::Proc::IRegistrar*) {}
#else
// Exports a function of another name.
extern "C" __attribute__((visibility("default"))) void Registrar(Vexmor::Proc::IRegistrar*) {}
#endif
