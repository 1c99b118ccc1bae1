#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include <BaseApi/RefCount.h>
#include <FormatApi/FormatCodec.h>
#include <StreamApi/Data.h>

namespace Vexmor::Proc {

class IOneInputEffectAudio : public virtual IRefCountable {
public:
    // Converts chunk in place: afterwards it holds the chunk to hand on, possibly
    // another object or none. Called with none at the end to flush what is held.
    virtual void Process(boost::intrusive_ptr<IDataAudio>& chunk) = 0;
    // Drops whatever the effect holds.
    virtual void Clear() = 0;
};

class IResample : public virtual IOneInputEffectAudio {
public:
    static const std::string CLASS_ID;
    // The format the output is to have.
    virtual void SetFormatCodec(const boost::intrusive_ptr<const Conf::IFormatCodecAudio>& format) = 0;
};

class IEffectFactory : public virtual IRefCountable {
public:
    // Empty when the class id is unknown.
    virtual boost::intrusive_ptr<IOneInputEffectAudio> CreateAudioEffect(const std::string& classId,
                                                                       const std::string& implName) = 0;
};

}  // namespace Vexmor::Proc
