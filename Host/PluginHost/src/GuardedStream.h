/*
 * Puts a wrapper around the stream a decoder factory returned, so that an exception of a foreign
 * type leaves a forwarded call as a named error. The Guarded overloads choose the wrapper by the
 * pointer's static kind and hand it back as a plain IStream. Each call then runs through Guard,
 * which forwards it to m_inner and turns to ThrowStreamFault when something foreign comes out. The
 * wrapper adds no lock, no buffering and no order of calls of its own.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include <boost/intrusive_ptr.hpp>

#include <BaseApi/Exception.h>
#include <BaseApi/RefCount.h>
#include <PluginHost/PluginModule.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Host {

// Where a stream that a factory made came from, for the report of its faults.
struct StreamOrigin {
    std::string module;  // empty when the factory was registered directly
    std::string codec;
};

// Guard has no return after this call, so both branches must throw. With a module the error is a
// ModuleFault, which callers can catch apart from other errors; without one there is no module to
// blame and the text names only the codec. A foreign throw from Read for codec "h264" reads "its
// stream for codec 'h264' threw something that is not a std::exception from Read".
[[noreturn]] inline void ThrowStreamFault(const StreamOrigin& origin, const char* method) {
    const std::string what = "threw something that is not a std::exception from " + std::string(method);
    if (origin.module.empty()) VEXMOR_HOST_THROW("the decoder's stream for codec '" + origin.codec + "' " + what);
    ThrowModuleFault(origin.module, "its stream for codec '" + origin.codec + "' " + what);
}

// A module's stream behind the boundary: every call is forwarded; a
// std::exception passes as the module's own report, anything else becomes a
// fault naming the module and the method, which a host can report like any
// other error instead of catching blind.
template <class IStreamKind>
class GuardedStreamBase : public IStreamKind {
public:
    void SetProperties(const Core::Property& properties) override {
        Guard("SetProperties", [&] { m_inner->SetProperties(properties); });
    }
    Core::Property GetProperties() const override {
        return Guard("GetProperties", [&] { return m_inner->GetProperties(); });
    }
    std::int64_t GetDuration() const override {
        return Guard("GetDuration", [&] { return m_inner->GetDuration(); });
    }
    std::int64_t GetPosition() override {
        return Guard("GetPosition", [&] { return m_inner->GetPosition(); });
    }
    // The item comes back unwrapped: Guard covers the call that yields it, not later calls on the
    // item.
    boost::intrusive_ptr<Proc::IData> Read() override {
        return Guard("Read", [&] { return m_inner->Read(); });
    }
    void Seek(std::int64_t position, boost::intrusive_ptr<Proc::IStream> requester) override {
        // An empty requester is forwarded empty, so by IStream's rule the inner stream counts
        // itself as the asker, not this wrapper.
        Guard("Seek", [&] { m_inner->Seek(position, std::move(requester)); });
    }
    Core::Property ParentQuery(const Core::Property& query) override {
        return Guard("ParentQuery", [&] { return m_inner->ParentQuery(query); });
    }
    bool CompleteSeek() override {
        return Guard("CompleteSeek", [&] { return m_inner->CompleteSeek(); });
    }
    // Replaces the default of the stream kinds, which would go through the wrapper's own
    // GetFormatCodec; forwarding keeps an override in the inner stream effective.
    boost::intrusive_ptr<Conf::IFormatCodec> GetFormatCodecBase() override {
        return Guard("GetFormatCodecBase", [&] { return m_inner->GetFormatCodecBase(); });
    }
    Core::Property GetStatistic() override {
        return Guard("GetStatistic", [&] { return m_inner->GetStatistic(); });
    }
    // Stop may come from another thread while a read is running. That works through the wrapper
    // because Guard takes no lock and reads only const members.
    void Stop() override {
        Guard("Stop", [&] { m_inner->Stop(); });
    }
    bool IsStopped() const override {
        return Guard("IsStopped", [&] { return m_inner->IsStopped(); });
    }
    void Close() override {
        Guard("Close", [&] { m_inner->Close(); });
    }

protected:
    // inner must not be empty: it is not tested here, and each forwarded call dereferences it.
    GuardedStreamBase(boost::intrusive_ptr<IStreamKind> inner, StreamOrigin origin)
        : m_inner(std::move(inner)), m_origin(std::move(origin)) {}

    // The return type follows the call, so one template serves void methods and those with a
    // result. It is const so that const methods can use it too; a const intrusive_ptr still gives
    // access to a non-const stream.
    template <class Call>
    auto Guard(const char* method, Call&& call) const -> decltype(call()) {
        try {
            return call();
        } catch (const std::exception&) {
            // A bare throw passes on the same exception object, so its dynamic type and any
            // attached error details survive for handlers further out.
            throw;
        } catch (...) {
            ThrowStreamFault(m_origin, method);
        }
    }

    // Held until the wrapper itself is destroyed. Close does not release it, so calls made after
    // Close still reach the inner stream.
    const boost::intrusive_ptr<IStreamKind> m_inner;

private:
    const StreamOrigin m_origin;

    VEXMOR_IMPLEMENT_REFCOUNT();
};

// Being an IStreamVideo, the wrapper can be cast back from the IStream that Guarded returns. It is
// not an IDecoder, even when the inner stream is one.
class GuardedVideoStream final : public GuardedStreamBase<Proc::IStreamVideo> {
public:
    GuardedVideoStream(boost::intrusive_ptr<Proc::IStreamVideo> inner, StreamOrigin origin)
        : GuardedStreamBase(std::move(inner), std::move(origin)) {}
    boost::intrusive_ptr<Proc::IDataVideo> ReadVideo() override {
        return Guard("ReadVideo", [&] { return m_inner->ReadVideo(); });
    }
    boost::intrusive_ptr<Conf::IFormatCodecVideo> GetFormatCodec() override {
        return Guard("GetFormatCodec", [&] { return m_inner->GetFormatCodec(); });
    }
};

class GuardedAudioStream final : public GuardedStreamBase<Proc::IStreamAudio> {
public:
    GuardedAudioStream(boost::intrusive_ptr<Proc::IStreamAudio> inner, StreamOrigin origin)
        : GuardedStreamBase(std::move(inner), std::move(origin)) {}
    boost::intrusive_ptr<Proc::IDataAudio> ReadAudio() override {
        return Guard("ReadAudio", [&] { return m_inner->ReadAudio(); });
    }
    boost::intrusive_ptr<Conf::IFormatCodecAudio> GetFormatCodec() override {
        return Guard("GetFormatCodec", [&] { return m_inner->GetFormatCodec(); });
    }
};

class GuardedSubtitleStream final : public GuardedStreamBase<Proc::IStreamSubtitle> {
public:
    GuardedSubtitleStream(boost::intrusive_ptr<Proc::IStreamSubtitle> inner, StreamOrigin origin)
        : GuardedStreamBase(std::move(inner), std::move(origin)) {}
    boost::intrusive_ptr<Proc::IDataSubtitle> ReadSubtitle() override {
        return Guard("ReadSubtitle", [&] { return m_inner->ReadSubtitle(); });
    }
    boost::intrusive_ptr<Conf::IFormatCodecSubtitle> GetFormatCodec() override {
        return Guard("GetFormatCodec", [&] { return m_inner->GetFormatCodec(); });
    }
};

// The raw pointer converts implicitly to an intrusive_ptr, which takes the first reference to the
// new wrapper.
inline boost::intrusive_ptr<Proc::IStream> Guarded(boost::intrusive_ptr<Proc::IStreamVideo> made, StreamOrigin origin) {
    return new GuardedVideoStream(std::move(made), std::move(origin));
}
inline boost::intrusive_ptr<Proc::IStream> Guarded(boost::intrusive_ptr<Proc::IStreamAudio> made, StreamOrigin origin) {
    return new GuardedAudioStream(std::move(made), std::move(origin));
}
inline boost::intrusive_ptr<Proc::IStream> Guarded(boost::intrusive_ptr<Proc::IStreamSubtitle> made,
                                                   StreamOrigin origin) {
    return new GuardedSubtitleStream(std::move(made), std::move(origin));
}

}  // namespace Vexmor::Host
