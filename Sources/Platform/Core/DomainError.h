#pragma once

// An error of a platform service that identifies itself by a domain and a numeric code, with an
// optional description: the form the platform's audio unit and framework failures take.
//
// what() and localizedDescription() are the description when one was given, else the generic
// sentence "The operation couldn’t be completed. (<domain> error <code>.)". Callers branch on
// domain() and code(), never on the text.

#include "Platform/Core/Error.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orvek::platform {

class DomainError : public Error {
public:
    DomainError(std::string domain, std::int64_t code, std::optional<std::string> description = std::nullopt);

    [[nodiscard]] const std::string& domain() const { return m_domain; }
    [[nodiscard]] std::int64_t code() const { return m_code; }
    [[nodiscard]] const std::optional<std::string>& description() const { return m_description; }
    [[nodiscard]] std::string localizedDescription() const { return what(); }

private:
    std::string m_domain;
    std::int64_t m_code;
    std::optional<std::string> m_description;
};

} // namespace orvek::platform
