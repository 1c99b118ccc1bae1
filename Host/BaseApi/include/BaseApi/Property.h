#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vexmor::Core {

// A named tree of text values: statistics records and description properties.
class Property {
public:
    explicit Property(std::string name = std::string(), std::string value = std::string());

    const std::string& GetName() const { return m_name; }
    const std::string& GetValue() const { return m_value; }
    void SetValue(std::string value) { m_value = std::move(value); }

    // Sets the value of the child named key, creating it when missing.
    Property& SetChild(const std::string& key, const std::string& value);
    Property& SetChild(const std::string& key, std::int64_t value);
    Property& SetChild(const std::string& key, bool value);
    // Appends a child, also when one of that name exists.
    Property& Add(const Property& child);

    bool ChildExists(const std::string& key) const;
    // Throws Vexmor::Core::CoreException naming the key when there is no such child.
    const Property& operator[](const std::string& key) const;
    const std::vector<Property>& GetChildren() const { return m_children; }

    // Throw CoreException when the value is not of that type.
    std::int64_t GetInt64() const;
    bool GetBool() const;

private:
    std::string m_name;
    std::string m_value;
    std::vector<Property> m_children;
};

// A statistics record for one stream: children "Time" and "Count".
Property MakeStatistics(const std::string& name, std::int64_t time, unsigned count);

}  // namespace Vexmor::Core
