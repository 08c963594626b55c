#pragma once

// Sets (or, with nullptr, removes) an environment variable for the life of the object, then puts
// back the value it had before.

#include <cstdlib>
#include <optional>
#include <string>

namespace orvek::testing {

class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const char* name, const char* value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_previous = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnvironmentVariable()
    {
        m_previous ? ::setenv(m_name, m_previous->c_str(), 1) : ::unsetenv(m_name);
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_previous;
};

} // namespace orvek::testing
