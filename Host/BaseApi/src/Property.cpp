/*
 * Stores a tree of named text values in which numbers and truth values are kept as strings and
 * parsed only when read. Children sit in a vector in insertion order, and lookups compare names
 * exactly and take the first match. The typed setters all end in the string overload, whose
 * formats GetInt64 and GetBool read back.
 */
#include <BaseApi/Property.h>

#include <algorithm>
#include <charconv>

#include <BaseApi/Exception.h>

namespace Vexmor::Core {

Property::Property(std::string name, std::string value) : m_name(std::move(name)), m_value(std::move(value)) {}

// An existing child keeps its own children; only its value changes. The returned reference is good
// until another child is added, which may move the vector's elements.
Property& Property::SetChild(const std::string& key, const std::string& value) {
    auto found = std::find_if(m_children.begin(), m_children.end(),
                              [&](const Property& child) { return child.m_name == key; });
    if (found != m_children.end()) {
        found->m_value = value;
        return *found;
    }
    m_children.emplace_back(key, value);
    return m_children.back();
}

Property& Property::SetChild(const std::string& key, std::int64_t value) {
    return SetChild(key, std::to_string(value));
}

// The explicit std::string matters: a plain literal converts to bool before it converts to
// std::string, so this overload would call itself forever.
Property& Property::SetChild(const std::string& key, bool value) { return SetChild(key, std::string(value ? "1" : "0")); }

// Copies the child with its whole subtree. A second child of the same name is reachable only
// through GetChildren.
Property& Property::Add(const Property& child) {
    m_children.push_back(child);
    return m_children.back();
}

bool Property::ChildExists(const std::string& key) const {
    return std::any_of(m_children.begin(), m_children.end(), [&](const Property& child) { return child.m_name == key; });
}

const Property& Property::operator[](const std::string& key) const {
    auto found = std::find_if(m_children.begin(), m_children.end(),
                              [&](const Property& child) { return child.m_name == key; });
    if (found == m_children.end()) {
        VEXMOR_HOST_THROW("Property '" + m_name + "' has no child '" + key + "'");
    }
    return *found;
}

std::int64_t Property::GetInt64() const {
    std::int64_t value = 0;
    const char* begin = m_value.data();
    const char* end = begin + m_value.size();
    const auto [last, error] = std::from_chars(begin, end, value);
    // from_chars stops at the first character that doesn't fit, so "12ab" parses as 12 and is
    // caught by last != end. Leading spaces, a plus sign and values beyond 64 bits throw as well.
    if (m_value.empty() || error != std::errc() || last != end) {
        VEXMOR_HOST_THROW("Property '" + m_name + "' is not an integer: '" + m_value + "'");
    }
    return value;
}

// The match is exact, so "TRUE" or an empty value throws.
bool Property::GetBool() const {
    if (m_value == "1" || m_value == "true") return true;
    if (m_value == "0" || m_value == "false") return false;
    VEXMOR_HOST_THROW("Property '" + m_name + "' is not a truth value: '" + m_value + "'");
}

Property MakeStatistics(const std::string& name, std::int64_t time, unsigned count) {
    Property record(name);
    record.SetChild("Time", time);
    // Without the cast, unsigned would convert equally well to the integer and bool overloads, and
    // the call would be ambiguous.
    record.SetChild("Count", static_cast<std::int64_t>(count));
    return record;
}

}  // namespace Vexmor::Core
