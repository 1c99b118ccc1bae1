#include <Effects/EffectFactory.h>

#include "Resample.h"

namespace Vexmor::Proc {
namespace {

class EffectFactory final : public IEffectFactory {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    boost::intrusive_ptr<IOneInputEffectAudio> CreateAudioEffect(const std::string& classId,
                                                                 const std::string& /*implName*/) override {
        // One implementation per effect: every implementation name selects it.
        if (classId == IResample::CLASS_ID) return Effects::CreateResample();
        return nullptr;
    }
};

}  // namespace

boost::intrusive_ptr<IEffectFactory> CreateEffectFactory() { return new EffectFactory(); }

}  // namespace Vexmor::Proc
