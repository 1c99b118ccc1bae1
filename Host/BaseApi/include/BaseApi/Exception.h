#pragma once

#include <cstddef>
#include <exception>
#include <string>

#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>

namespace Vexmor {

struct TagDescriptionTag {};
struct TagCallStackTag {};
using TagDescription = boost::error_info<TagDescriptionTag, std::string>;
using TagCallStack = boost::error_info<TagCallStackTag, std::string>;

class Exception : public virtual std::exception, public virtual boost::exception {
public:
    Exception() = default;
    Exception(const Exception&) = default;
    ~Exception() override = default;
};

// The calling thread's stack as text, one frame a line.
std::string GetCallStack();

namespace Core {

class CoreException : public virtual Vexmor::Exception {
public:
    CoreException() = default;
    CoreException(const CoreException&) = default;
    ~CoreException() override = default;
};

class MemoryException : public virtual CoreException {
public:
    MemoryException(std::string message, std::size_t size);
    MemoryException(const MemoryException&) = default;
    ~MemoryException() override = default;

    const char* what() const noexcept override { return m_message.c_str(); }
    std::size_t GetSize() const { return m_size; }

private:
    std::string m_message;
    std::size_t m_size;
};

// "Vexmor::Proc::Codec::DecoderFFMPEGAudio::GetImplId" -> "DecoderFFMPEGAudio".
std::string ExtractClassName(const std::string& qualifiedFunctionName);

}  // namespace Core
}  // namespace Vexmor

// How the host's own code reports bad input: a CoreException with the text,
// the call stack and the throw location.
#define VEXMOR_HOST_THROW(message)                                                   \
    BOOST_THROW_EXCEPTION(::Vexmor::Core::CoreException()                            \
                          << ::Vexmor::TagDescription(message)                       \
                          << ::Vexmor::TagCallStack(::Vexmor::GetCallStack()))
