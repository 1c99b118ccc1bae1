#include <BaseApi/Exception.h>

#include <sstream>

#include <boost/stacktrace.hpp>

namespace Vexmor {

std::string GetCallStack() {
    std::ostringstream text;
    // Skip this function's own frame.
    text << boost::stacktrace::stacktrace(1, static_cast<std::size_t>(-1));
    return text.str();
}

namespace Core {

MemoryException::MemoryException(std::string message, std::size_t size)
    : m_message(std::move(message)), m_size(size) {}

std::string ExtractClassName(const std::string& qualifiedFunctionName) {
    // Drop an argument list and template arguments' colons do not matter here:
    // the class is the component before the last "::".
    std::string name = qualifiedFunctionName.substr(0, qualifiedFunctionName.find('('));
    const auto last = name.rfind("::");
    if (last == std::string::npos) return std::string();
    name.resize(last);
    const auto previous = name.rfind("::");
    return previous == std::string::npos ? name : name.substr(previous + 2);
}

}  // namespace Core
}  // namespace Vexmor
