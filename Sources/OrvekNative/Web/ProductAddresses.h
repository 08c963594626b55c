#pragma once

// The product's legal pages and contact addresses that a web surface may ask the workspace to
// open. Only an exact match with one of these is opened, so a page cannot have the application
// open an address of its choosing.

#include <string_view>

namespace orvek::productAddresses {

inline constexpr std::string_view termsOfService = "https://orvek.ai/terms";
inline constexpr std::string_view privacyPolicy = "https://orvek.ai/privacy";
// Both mail to AppModel::supportEmail (checked where they are used).
inline constexpr std::string_view contact = "mailto:support@orvek.ai";
inline constexpr std::string_view support = "mailto:support@orvek.ai";

} // namespace orvek::productAddresses
