// Modules a host must refuse or that break their side of the interface,
// built from this one file: the TEST_MODULE_ definition names each fault.
#include <stdexcept>

#include <StreamApi/Decoder.h>

#define TEST_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(TEST_MODULE_NULL_FACTORY) || defined(TEST_MODULE_THROWING_FACTORY)
namespace {

// What a module's factory is called with; the faults never look at it.
using Parent = boost::intrusive_ptr<Vexmor::Proc::IStreamRaw>;
using Effects = boost::intrusive_ptr<Vexmor::Proc::IEffectFactory>;

[[maybe_unused]] boost::intrusive_ptr<Vexmor::Proc::IStreamVideo> MakesNothing(const Parent&, const Effects&) {
    return nullptr;
}

[[maybe_unused]] boost::intrusive_ptr<Vexmor::Proc::IStreamVideo> ThrowsANumber(const Parent&, const Effects&) {
    throw 42;
}

void RegisterForH264(Vexmor::Proc::IRegistrar& registrar, Vexmor::Proc::VideoDecoderFactory factory) {
    registrar.RegisterVideoDecoder("h264", "FFMPEG", factory);
}

}  // namespace
#endif

#if defined(TEST_MODULE_REGISTRATOR)
// Registers nothing.
TEST_MODULE_EXPORT void Registrator(Vexmor::Proc::IRegistrar*) {}
#elif defined(TEST_MODULE_REGISTRATOR_THROWS_STD)
TEST_MODULE_EXPORT void Registrator(Vexmor::Proc::IRegistrar*) { throw std::runtime_error("no codec table here"); }
#elif defined(TEST_MODULE_REGISTRATOR_THROWS_OTHER)
TEST_MODULE_EXPORT void Registrator(Vexmor::Proc::IRegistrar*) { throw 42; }
#elif defined(TEST_MODULE_NULL_FACTORY)
TEST_MODULE_EXPORT void Registrator(Vexmor::Proc::IRegistrar* registrar) { RegisterForH264(*registrar, MakesNothing); }
#elif defined(TEST_MODULE_THROWING_FACTORY)
TEST_MODULE_EXPORT void Registrator(Vexmor::Proc::IRegistrar* registrar) { RegisterForH264(*registrar, ThrowsANumber); }
#elif defined(TEST_MODULE_DATA_REGISTRATOR)
// Calling this would jump into data.
TEST_MODULE_EXPORT const unsigned char Registrator[16] = {0xff, 0xff, 0xff, 0xff};
#else
// Exports a function of another name.
TEST_MODULE_EXPORT void Registrar(Vexmor::Proc::IRegistrar*) {}
#endif
