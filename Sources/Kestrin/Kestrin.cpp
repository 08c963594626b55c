/*
 * Turns the argument vector into a request, then either hands a relaunch to RelaunchWait or prints
 * a permission probe as one line of JSON. Parsing has no error result: whatever is not a complete
 * relaunch request becomes a probe. Probe answers come from the permission bridge and its host's
 * store, asked separately for each kind.
 */
#include "Kestrin/Kestrin.h"

#include "Kestrin/RelaunchWait.h"
#include "NativePermissionBridge/NativePermissionBridge.h"
#include "NativePermissionBridge/NativePermissionHost.h"
#include "Platform/Json/Json.h"

#include <array>
#include <cstdio>
#include <limits>

namespace orvek {

namespace {

constexpr std::array<const char*, 3> kestrinAllKinds { "microphone", "screenRecording", "accessibility" };

bool kestrinKindGranted(const std::string& kind)
{
    if (kind == "microphone")
        return std::string_view(QZMicrophoneState()) == "granted";
    if (kind == "screenRecording")
        return nativePermissionHost().store->isGranted(platform::StoredPermission::screenRecording);
    if (kind == "accessibility")
        return nativePermissionHost().store->isGranted(platform::StoredPermission::accessibility);
    return false;
}

} // namespace

std::optional<std::int32_t> KestrinRequest::parseProcessIdentifier(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // The magnitude of the most negative value is the largest allowed.
    constexpr std::int64_t largest = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t magnitude = 0;
    for (char character : text) {
        if (character < '0' || character > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (character - '0');
        // Checked after every digit, so the magnitude is at most 2147483648 before the next
        // multiplication and the 64-bit value cannot overflow, however long the text is.
        if (magnitude > largest)
            return std::nullopt;
    }
    // 2147483648 is accepted only with a minus sign; the negation below happens in 64 bits, before
    // the narrowing.
    if (!negative && magnitude == largest)
        return std::nullopt;
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

KestrinRequest KestrinRequest::parse(const std::vector<std::string>& arguments)
{
    KestrinRequest request;
    if (arguments.size() == 3 && arguments[0] == "--relaunch") {
        // No field is set until the identifier has parsed, so one such as "12x" leaves the default
        // probe job for the code below.
        if (auto pid = parseProcessIdentifier(arguments[1])) {
            request.job = Job::relaunch;
            request.kind.clear();
            request.processIdentifier = *pid;
            request.application = arguments[2];
            return request;
        }
    }
    if (!arguments.empty())
        request.kind = arguments.front();
    return request;
}

std::string Kestrin::probeLine(const std::string& kind)
{
    auto object = platform::Json::object();
    // "all" is expanded here and never becomes a key itself.
    if (kind == "all") {
        for (const char* each : kestrinAllKinds)
            object[each] = kestrinKindGranted(each);
    } else {
        object[kind] = kestrinKindGranted(kind);
    }
    // The replace handler matters because the key may be raw argument bytes: the default handler
    // throws on invalid UTF-8, and no line would be written.
    return object.dump(-1, ' ', false, platform::Json::error_handler_t::replace) + "\n";
}

int Kestrin::run(const std::vector<std::string>& arguments)
{
    auto request = KestrinRequest::parse(arguments);
    if (request.job == KestrinRequest::Job::relaunch)
        return RelaunchWait::run(request.processIdentifier, request.application, RelaunchWait::system());
    auto line = probeLine(request.kind);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace orvek
