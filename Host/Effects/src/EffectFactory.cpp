#include <Effects/EffectFactory.h>

#include "Resample.h"

namespace Vexmor::Proc {
namespace {

class EffectFactory final : public IEffectFactory {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    EffectFactory() = default;
    explicit EffectFactory(const Conf::SampleInfo& target) : m_target(target), m_targetFixed(true) {}

    boost::intrusive_ptr<IOneInputEffectAudio> CreateAudioEffect(const std::string& classId,
                                                                 const std::string& /*implName*/) override {
        // One implementation per effect: every implementation name selects it.
        if (classId != IResample::CLASS_ID) return nullptr;
        return m_targetFixed ? Effects::CreateResample(m_target) : Effects::CreateResample();
    }

private:
    Conf::SampleInfo m_target;
    bool m_targetFixed = false;
};

}  // namespace

boost::intrusive_ptr<IEffectFactory> CreateEffectFactory() { return new EffectFactory(); }

boost::intrusive_ptr<IEffectFactory> CreateEffectFactory(const Conf::SampleInfo& resampleTarget) {
    return new EffectFactory(resampleTarget);
}

}  // namespace Vexmor::Proc
