#pragma once

// The identity of the application as its bundle describes it.
//
// from() never fails: a key that is missing (or not text) takes its default. `profile` is the Info
// key "OrvekProfile", "packaged" when absent; "development" marks a development build, whose
// screenshots leave out the application's windows one by one instead of the whole application.
// A value; safe to copy and read from any thread.

#include "Platform/Bundle/Bundle.h"

#include <string>

namespace orvek {

struct AppIdentity {
    std::string profile;

    [[nodiscard]] static AppIdentity from(const platform::Bundle& bundle);

    [[nodiscard]] bool isDevelopment() const { return profile == "development"; }
};

} // namespace orvek
