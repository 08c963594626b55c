/*
 * Turns each analytics call into one JSON object and appends it as a line to the file chosen at
 * construction. The recording operations only shape their arguments and pass them to record, which
 * adds the call name, serializes, and opens, writes and closes the file for that one line. The
 * path is the only state kept between calls, so the operations may come in any order.
 */
#include "Platform/RemoteServices/AnalyticsClient.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace orvek::platform {

RecordingAnalyticsClient::RecordingAnalyticsClient(std::filesystem::path file)
    : m_file(std::move(file))
{
}

std::filesystem::path RecordingAnalyticsClient::fileIn(const std::filesystem::path& home)
{
    return home / "Library" / "Application Support" / "AnalyticsClient" / "calls.jsonl";
}

void RecordingAnalyticsClient::record(const char* call, Json fields)
{
    fields["call"] = call;
    std::string line;
    try {
        // Without indentation the object stays on one line, and line breaks inside strings are
        // escaped. The replace handler substitutes invalid UTF-8, where the default one would
        // throw.
        line = fields.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    } catch (const std::exception&) {
        return;
    }
    std::error_code error;
    // The error goes unread: if the folder is still missing, the open below fails and ends the
    // call.
    std::filesystem::create_directories(m_file.parent_path(), error);
    int descriptor = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return;
    std::size_t written = 0;
    while (written < line.size()) {
        // A write may take fewer bytes than asked: after 40 of 100, the next round starts at byte
        // 40 with 60 left.
        auto count = ::write(descriptor, line.data() + written, line.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += static_cast<std::size_t>(count);
    }
    ::close(descriptor);
}

void RecordingAnalyticsClient::setCollectionEnabled(bool enabled)
{
    record("setCollectionEnabled", Json { { "enabled", enabled } });
}

void RecordingAnalyticsClient::configure(const ServiceOptions& options)
{
    // An absent project identifier becomes null, so its key is still in the line.
    auto optionalText = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(); };
    record("configure",
        Json { { "bundleID", options.bundleID }, { "projectID", optionalText(options.projectID) },
            { "senderID", options.senderID }, { "appID", options.appID } });
}

void RecordingAnalyticsClient::setConsent(const std::map<std::string, std::string>& consent)
{
    record("setConsent", Json { { "consent", Json(consent) } });
}

void RecordingAnalyticsClient::setUserID(const std::string& userID)
{
    record("setUserID", Json { { "userID", userID } });
}

void RecordingAnalyticsClient::setUserProperty(const std::string& name, const std::optional<std::string>& value)
{
    record("setUserProperty", Json { { "name", name }, { "value", value ? Json(*value) : Json() } });
}

void RecordingAnalyticsClient::logEvent(const std::string& name, const Json& parameters)
{
    record("logEvent", Json { { "name", name }, { "parameters", parameters } });
}

void RecordingAnalyticsClient::setDebugLogLevel()
{
    record("setDebugLogLevel", Json::object());
}

} // namespace orvek::platform
