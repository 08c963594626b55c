#pragma once

// The service policy in use and its cache file ("firebase-policy.json"): {"namespace": text,
// "policy": the stored form}, written compactly by atomic replace.
//
// On creation the store loads the cache: a file that is missing, unreadable (or larger than the
// policy limit allows), undecodable, of another namespace or out of the policy's limits leaves
// the default policy with validated() false, and is never touched. accept() takes a fetched
// document: a valid one becomes the policy (validated() true) and is cached; a failed cache
// write is ignored. validated() never returns to false.
//
// No lock: its owner uses it from one thread at a time.

#include "CaptureCore/Services/AppServicePolicy.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace orvek {

class AppPolicyStore {
public:
    static constexpr const char* fileName = "firebase-policy.json";

    AppPolicyStore(std::filesystem::path url, std::string namespace_);

    // Whether the fetched document was accepted.
    bool accept(std::span<const std::uint8_t> bytes);
    bool accept(std::string_view bytes);

    [[nodiscard]] const AppServicePolicy& policy() const { return m_policy; }
    [[nodiscard]] bool validated() const { return m_validated; }
    [[nodiscard]] const std::filesystem::path& url() const { return m_url; }
    [[nodiscard]] const std::string& namespace_() const { return m_namespace; }

private:
    std::filesystem::path m_url;
    std::string m_namespace;
    AppServicePolicy m_policy;
    bool m_validated = false;
};

} // namespace orvek
