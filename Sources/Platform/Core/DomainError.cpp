#include "Platform/Core/DomainError.h"

namespace orvek::platform {

namespace {
std::string describe(const std::string& domain, std::int64_t code, const std::optional<std::string>& description)
{
    if (description)
        return *description;
    return "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) + ".)";
}
} // namespace

DomainError::DomainError(std::string domain, std::int64_t code, std::optional<std::string> description)
    : Error(describe(domain, code, description))
    , m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
{
}

} // namespace orvek::platform
