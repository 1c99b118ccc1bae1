#pragma once

#include <string>
#include <type_traits>

#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>

#include <BaseApi/Exception.h>
#include <FormatApi/Types.h>

namespace Vexmor::Proc {

struct TagMediaTypeTag {};
using TagMediaType = boost::error_info<TagMediaTypeTag, Vexmor::MediaType>;

// Caught to handle every processing failure; never thrown by itself.
class ProcException : public virtual Vexmor::Exception {
public:
    ProcException() = default;
    ProcException(const ProcException&) = default;
    ~ProcException() override = default;
};

class DecoderException : public virtual ProcException {
public:
    DecoderException() = default;
    DecoderException(const DecoderException&) = default;
    ~DecoderException() override = default;
};

class FilterException : public virtual ProcException {
public:
    FilterException() = default;
    FilterException(const FilterException&) = default;
    ~FilterException() override = default;
};

namespace Detail {

// Boost exceptions carry the stack as a tag; standard ones, which cannot, get
// it appended to their message.
template <class E>
E AddCallStack(const E& e) {
    if constexpr (std::is_base_of_v<boost::exception, E>) {
        E withStack(e);
        withStack << TagCallStack(GetCallStack());
        return withStack;
    } else {
        return E(std::string(e.what()) + "\n" + GetCallStack());
    }
}

}  // namespace Detail
}  // namespace Vexmor::Proc

// The one way the plug-in throws: the exception as built at the site, its call
// stack, and the throwing function, file and line.
#define THROW_EXCEPTION(e) BOOST_THROW_EXCEPTION(::Vexmor::Proc::Detail::AddCallStack(e))
