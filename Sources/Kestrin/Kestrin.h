#pragma once

// Kestrin, the permission probe and relaunch helper: a small executable in the application
// bundle's "Contents/MacOS" that does one job per run, chosen by its arguments, and exits.
//
//   - Relaunch: exactly three arguments, "--relaunch", a process identifier that parses as a signed
//     32-bit decimal (an optional "+" or "-", then digits only, within the range) and the path of an
//     application bundle: wait for that process to end, then open the application as a new
//     instance (RelaunchWait). Nothing is written to standard output.
//   - Probe: every other argument vector. The kind is the first argument ("all" when there is
//     none; later arguments are ignored): "all" stands for "microphone", "screenRecording" and
//     "accessibility", each queried once in that order; any other text is one kind, and one that
//     is none of the three words (compared exactly) is false under its own text. The answer is one
//     compact JSON object of kind texts to Booleans and a line feed, as a freshly started process
//     sees the permissions: the microphone granted when the permission bridge's QZMicrophoneState()
//     says "granted", screen recording and accessibility as the permission store of the bridge's
//     host answers their preflight. A malformed relaunch request is such a probe, of "--relaunch".
//
// The helper reads no standard input, preferences or environment of its own (the permission store
// finds its file as every process does) and never writes to standard error: failure is status 1.
//
// Executors: the process's one thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

struct KestrinRequest {
    enum class Job { probe, relaunch };

    Job job = Job::probe;
    // The probe's kind text.
    std::string kind = "all";
    // The relaunch's process and application.
    std::int32_t processIdentifier = 0;
    std::filesystem::path application;

    // The request of an argument vector without argument 0.
    [[nodiscard]] static KestrinRequest parse(const std::vector<std::string>& arguments);
    // A signed 32-bit decimal: an optional sign, then one or more digits 0 to 9, nothing else.
    [[nodiscard]] static std::optional<std::int32_t> parseProcessIdentifier(std::string_view text);

    bool operator==(const KestrinRequest&) const = default;
};

class Kestrin {
public:
    Kestrin() = delete;

    // The probe's answer for a kind text: the JSON object and its line feed. Keys are escaped as
    // JSON strings; bytes that are not UTF-8 become U+FFFD.
    [[nodiscard]] static std::string probeLine(const std::string& kind);

    // The whole run for the arguments (without argument 0): the probe's line written to standard
    // output and flushed, or the relaunch done; the exit status.
    [[nodiscard]] static int run(const std::vector<std::string>& arguments);
};

} // namespace orvek
