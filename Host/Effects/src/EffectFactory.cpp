/*
 * Makes resamplers on request by class id, each either following the format description it gets
 * later or bound to the one target the factory was created with.
 */
#include <Effects/EffectFactory.h>

#include "Resample.h"

namespace Vexmor::Proc {
namespace {

class EffectFactory final : public IEffectFactory {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    EffectFactory() = default;
    EffectFactory(const Conf::SampleInfo& target, std::shared_ptr<PrimedSeek> seek)
        : m_target(target), m_targetFixed(true), m_seek(std::move(seek)) {}

    boost::intrusive_ptr<IOneInputEffectAudio> CreateAudioEffect(const std::string& classId,
                                                                 const std::string& /*implName*/) override {
        // One implementation per effect: every implementation name selects it.
        if (classId != IResample::CLASS_ID) return nullptr;
        // A resampler made with a target ignores SetFormatCodec; one made without has no seek to
        // follow, so its Clear primes nothing.
        return m_targetFixed ? Effects::CreateResample(m_target, m_seek) : Effects::CreateResample();
    }

private:
    Conf::SampleInfo m_target;
    // Tells a fixed target with nothing set from no target, which m_target alone cannot.
    bool m_targetFixed = false;
    // Shared with the resamplers, so an origin one notes serves the others; may be null.
    std::shared_ptr<PrimedSeek> m_seek;
};

}  // namespace

boost::intrusive_ptr<IEffectFactory> CreateEffectFactory() { return new EffectFactory(); }

boost::intrusive_ptr<IEffectFactory> CreateEffectFactory(const Conf::SampleInfo& resampleTarget,
                                                         std::shared_ptr<PrimedSeek> seek) {
    return new EffectFactory(resampleTarget, std::move(seek));
}

}  // namespace Vexmor::Proc
