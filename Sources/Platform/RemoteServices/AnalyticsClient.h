#pragma once

// The analytics client of a helper process that records product events: its seven operations.
//
// RecordingAnalyticsClient is the client shipped here: it uploads nothing and appends every call,
// as one compact JSON line {"call": name, ...}, to a file (created with mode 0600 on the first
// call, in a folder created as needed). The lines, by call:
//   {"call":"setCollectionEnabled","enabled":true}
//   {"call":"configure","bundleID":..,"projectID":..,"senderID":..,"appID":..}  (never the API key)
//   {"call":"setConsent","consent":{type: "granted" | "denied"}}
//   {"call":"setUserID","userID":..}
//   {"call":"setUserProperty","name":..,"value":.. | null}
//   {"call":"logEvent","name":..,"parameters":{..}}
//   {"call":"setDebugLogLevel"}
// A write that fails is dropped: the client reports no errors to its caller. One thread at a time.

#include "Platform/Json/Json.h"
#include "Platform/RemoteServices/ServiceApplication.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orvek::platform {

class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;

    virtual void setCollectionEnabled(bool enabled) = 0;
    virtual void configure(const ServiceOptions& options) = 0;
    // Consent type to "granted" or "denied".
    virtual void setConsent(const std::map<std::string, std::string>& consent) = 0;
    virtual void setUserID(const std::string& userID) = 0;
    // Nothing clears the property.
    virtual void setUserProperty(const std::string& name, const std::optional<std::string>& value) = 0;
    // Parameters: an object of text and integer values.
    virtual void logEvent(const std::string& name, const Json& parameters) = 0;
    virtual void setDebugLogLevel() = 0;
};

class RecordingAnalyticsClient final : public AnalyticsClient {
public:
    explicit RecordingAnalyticsClient(std::filesystem::path file);

    void setCollectionEnabled(bool enabled) override;
    void configure(const ServiceOptions& options) override;
    void setConsent(const std::map<std::string, std::string>& consent) override;
    void setUserID(const std::string& userID) override;
    void setUserProperty(const std::string& name, const std::optional<std::string>& value) override;
    void logEvent(const std::string& name, const Json& parameters) override;
    void setDebugLogLevel() override;

    // "<home>/Library/Application Support/AnalyticsClient/calls.jsonl": where the client of a
    // process with that home keeps its record.
    [[nodiscard]] static std::filesystem::path fileIn(const std::filesystem::path& home);

private:
    void record(const char* call, Json fields);

    std::filesystem::path m_file;
};

} // namespace orvek::platform
