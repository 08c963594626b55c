#pragma once

// Python's plistlib as the reference reader and writer of binary property lists in tests.
//
// plistlibLoad() decodes bytes with plistlib; plistlibDump() encodes a value with plistlib (sorted
// keys). Both exchange values as tagged JSON (see Tests/TestSupport/plistlib_bridge.py): a date is
// {"$date": seconds since 2001}, data is {"$data": "<hex>"}. tagged() and untagged() convert
// between that form and the Json values of Platform/PropertyList (dates as propertyListDate(),
// data as binary values). Python runs as a child process (/usr/bin/python3, else python3 from
// PATH; no shell); a failure
// to run it, or a non-zero exit, throws std::runtime_error with plistlib's error output.

#include "Platform/Crypto/Sha256.h"
#include "Platform/PropertyList/PropertyList.h"
#include "TestSupport/FileContents.h"
#include "TestSupport/TemporaryDirectory.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <span>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvek::testing {

// A container with `convert` applied to each of its elements (an object's member values); any
// other value as it is.
template <typename Convert> platform::Json convertingElements(const platform::Json& value, Convert convert)
{
    using platform::Json;
    if (value.is_object()) {
        Json result = Json::object();
        for (auto member = value.begin(); member != value.end(); ++member)
            result[member.key()] = convert(member.value());
        return result;
    }
    if (value.is_array()) {
        Json result = Json::array();
        for (const auto& element : value)
            result.push_back(convert(element));
        return result;
    }
    return value;
}

inline platform::Json tagged(const platform::Json& value)
{
    using platform::Json;
    if (auto date = platform::propertyListDateValue(value))
        return Json { { "$date", date->timeIntervalSinceReferenceDate } };
    if (value.is_binary())
        return Json { { "$data", platform::hexString(value.get_binary()) } };
    return convertingElements(value, tagged);
}

inline platform::Json untagged(const platform::Json& value)
{
    using platform::Json;
    if (value.is_object() && value.size() == 1 && value.contains("$date"))
        return platform::propertyListDate(platform::Date { value["$date"].get<double>() });
    if (value.is_object() && value.size() == 1 && value.contains("$data")) {
        std::string hex = value["$data"].get<std::string>();
        std::vector<std::uint8_t> bytes;
        for (std::size_t index = 0; index + 1 < hex.size(); index += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(index, 2), nullptr, 16)));
        return Json::binary(std::move(bytes));
    }
    return convertingElements(value, untagged);
}

inline constexpr const char* systemPython = "/usr/bin/python3";

// Runs the bridge script in `mode` on `input` and returns what it wrote.
inline std::string runPlistlib(const std::string& mode, std::string_view input)
{
    TemporaryDirectory folder;
    std::string source = (folder / "input").string();
    std::string destination = (folder / "output").string();
    std::string errors = (folder / "errors").string();
    writeText(source, input);

    std::string script = std::string(ORVEK_TEST_SUPPORT_DIR) + "/plistlib_bridge.py";
    std::vector<std::string> arguments { "python3", script, mode, source, destination };
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    // The system's interpreter when there is one: it starts faster than a version manager's shim.
    const char* interpreter = ::access(systemPython, X_OK) == 0 ? systemPython : "python3";
    int spawned = posix_spawnp(&child, interpreter, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start python3");
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }

    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("plistlib failed: " + readText(errors));
    return readText(destination);
}

// The value plistlib reads from the bytes, in the Json form of Platform/PropertyList.
inline platform::Json plistlibLoad(std::span<const std::uint8_t> bytes)
{
    std::string output = runPlistlib("load", { reinterpret_cast<const char*>(bytes.data()), bytes.size() });
    return untagged(platform::Json::parse(output));
}

// The bytes plistlib writes for the value (sorted keys).
inline std::vector<std::uint8_t> plistlibDump(const platform::Json& value)
{
    std::string output = runPlistlib("dump", tagged(value).dump());
    return { output.begin(), output.end() };
}

} // namespace orvek::testing
