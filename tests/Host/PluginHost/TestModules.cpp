// Modules a host must refuse or that break their side of the interface,
// built from this one file: the TEST_MODULE_ definition names each fault.
#include <cstdint>
#include <stdexcept>
#include <utility>

#include <StreamApi/Decoder.h>

#define TEST_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(TEST_MODULE_NULL_FACTORY) || defined(TEST_MODULE_THROWING_FACTORY) || defined(TEST_MODULE_THROWING_STREAM)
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

// A stream that describes itself by its parent and stands where it does,
// but whose reads throw what is not a std::exception.
class ThrowingReadStream final : public Vexmor::Proc::IStreamVideo {
public:
    explicit ThrowingReadStream(Parent parent) : m_parent(std::move(parent)) {}

    boost::intrusive_ptr<Vexmor::Proc::IDataVideo> ReadVideo() override { throw 42; }
    boost::intrusive_ptr<Vexmor::Conf::IFormatCodecVideo> GetFormatCodec() override {
        return boost::dynamic_pointer_cast<Vexmor::Conf::IFormatCodecVideo>(m_parent->GetFormatCodecBase());
    }
    void SetProperties(const Vexmor::Core::Property&) override {}
    Vexmor::Core::Property GetProperties() const override { return Vexmor::Core::Property(); }
    std::int64_t GetDuration() const override { return m_parent->GetDuration(); }
    std::int64_t GetPosition() override { return 0; }
    boost::intrusive_ptr<Vexmor::Proc::IData> Read() override { throw 42; }
    void Seek(std::int64_t position, boost::intrusive_ptr<Vexmor::Proc::IStream> requester) override {
        m_parent->Seek(position, requester);
    }
    Vexmor::Core::Property ParentQuery(const Vexmor::Core::Property& query) override {
        return m_parent->ParentQuery(query);
    }
    bool CompleteSeek() override { return true; }
    Vexmor::Core::Property GetStatistic() override { return m_parent->GetStatistic(); }
    void Stop() override { m_parent->Stop(); }
    bool IsStopped() const override { return m_parent->IsStopped(); }
    void Close() override { m_parent->Close(); }

private:
    const Parent m_parent;
    VEXMOR_IMPLEMENT_REFCOUNT();
};

[[maybe_unused]] boost::intrusive_ptr<Vexmor::Proc::IStreamVideo> MakesAThrowingStream(const Parent& parent,
                                                                                      const Effects&) {
    return new ThrowingReadStream(parent);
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
#elif defined(TEST_MODULE_THROWING_STREAM)
TEST_MODULE_EXPORT void Registrator(Vexmor::Proc::IRegistrar* registrar) {
    RegisterForH264(*registrar, MakesAThrowingStream);
}
#elif defined(TEST_MODULE_DATA_REGISTRATOR)
// Calling this would jump into data.
TEST_MODULE_EXPORT const unsigned char Registrator[16] = {0xff, 0xff, 0xff, 0xff};
#else
// Exports a function of another name.
TEST_MODULE_EXPORT void Registrar(Vexmor::Proc::IRegistrar*) {}
#endif
