/*
 * Reads permission states in two ways: directly in this process, or by launching a child and
 * parsing the JSON it prints. fresh() chooses the executables and awaits probe(), which moves the
 * blocking runProbe() onto a detached task; runProbe() launches, waits, reads and hands the bytes
 * to parseFresh(). The child's side is snapshotLine(), which writes the same kind words that
 * parseFresh() looks up, so the two must change together.
 */
#include "OrvekNative/Permissions/PermissionProbe.h"

#include "NativePermissionBridge/NativePermissionBridge.h"
#include "NativePermissionBridge/NativePermissionHost.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Async/Task.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Json/Json.h"
#include "Platform/Process/SpawnedProcess.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>

namespace orvek {

using platform::Awaitable;

namespace {

const char* const probeDidNotFinish = "Permission check did not finish.";
const char* const probeInvalidOutput = "Permission helper returned invalid output.";
const char* const probeIncompleteResult = "Permission helper returned an incomplete result.";

// Whether this process reads the kind as granted, without asking anyone.
bool preflightGranted(PermissionKind kind)
{
    switch (kind) {
    case PermissionKind::microphone:
        return std::string_view(QZMicrophoneState()) == "granted";
    case PermissionKind::screenRecording:
        return nativePermissionHost().store->isGranted(platform::StoredPermission::screenRecording);
    case PermissionKind::accessibility:
        return nativePermissionHost().store->isGranted(platform::StoredPermission::accessibility);
    }
    // Reached only by a value outside the three enumerators, which counts as not granted.
    return false;
}

// The order is that of allPermissionKinds, which therefore also sets the key order of an "all"
// snapshot.
std::vector<PermissionKind> requestedKinds(std::optional<PermissionKind> kind)
{
    if (kind)
        return { *kind };
    return { allPermissionKinds.begin(), allPermissionKinds.end() };
}

} // namespace

PermissionState PermissionProbe::current(PermissionKind kind)
{
    if (kind == PermissionKind::microphone) {
        std::string_view word = QZMicrophoneState();
        if (word == "not-determined")
            return PermissionState::unknown;
        return fromString<PermissionState>(word).value_or(PermissionState::unknown);
    }
    return preflightGranted(kind) ? PermissionState::granted : PermissionState::denied;
}

Awaitable<FreshPermissionStates> PermissionProbe::fresh(std::optional<PermissionKind> kind)
{
    auto identity = AppIdentity::from(platform::Bundle::main());
    Probe probe = &PermissionProbe::probe;
    co_return co_await fresh(kind, identity.permissionExecutable(), identity.microphonePermissionExecutable(), probe);
}

// The parameters are taken by value because the coroutine suspends while a child runs; references
// could dangle before it resumes.
Awaitable<FreshPermissionStates> PermissionProbe::fresh(std::optional<PermissionKind> kind,
    std::filesystem::path permissionExecutable, std::filesystem::path microphoneExecutable, Probe probe)
{
    // An empty optional compares unequal to a kind, so a request for every kind passes both tests
    // and goes on below.
    if (kind == PermissionKind::microphone)
        co_return co_await probe(microphoneExecutable, kind);
    if (kind)
        co_return co_await probe(permissionExecutable, kind);
    // With a single executable, one child answers for the microphone as well.
    if (permissionExecutable == microphoneExecutable)
        co_return co_await probe(permissionExecutable, std::nullopt);

    auto allWork = [probe, permissionExecutable]() { return probe(permissionExecutable, std::nullopt); };
    auto microphoneWork = [probe, microphoneExecutable]() { return probe(microphoneExecutable, PermissionKind::microphone); };
    // Both tasks are created before the first co_await. Creating the second one after it would run
    // the probes in turn and could add two watchdog times together.
    auto all = platform::Task<FreshPermissionStates>::detached(allWork);
    auto microphone = platform::Task<FreshPermissionStates>::detached(microphoneWork);
    FreshPermissionStates states;
    // C++ allows no co_await inside a catch handler, so a failure is stored here and rethrown
    // after both tasks have been awaited.
    std::exception_ptr allFailure;
    try {
        states = co_await all.value();
    } catch (...) {
        allFailure = std::current_exception();
    }
    FreshPermissionStates microphoneStates;
    std::exception_ptr microphoneFailure;
    try {
        microphoneStates = co_await microphone.value();
    } catch (...) {
        microphoneFailure = std::current_exception();
    }
    if (allFailure)
        std::rethrow_exception(allFailure);
    if (microphoneFailure)
        std::rethrow_exception(microphoneFailure);
    // at() throws std::out_of_range if the given probe left the microphone out. runProbe() cannot
    // return such a map, since parseFresh() throws on a missing requested kind.
    states[PermissionKind::microphone] = microphoneStates.at(PermissionKind::microphone);
    co_return states;
}

Awaitable<FreshPermissionStates> PermissionProbe::probe(std::filesystem::path executable, std::optional<PermissionKind> kind)
{
    // This lambda is itself a coroutine: its body reads executable and kind from the closure
    // object, which must outlive the run.
    auto work = [executable, kind]() -> Awaitable<FreshPermissionStates> { co_return runProbe(executable, kind); };
    co_return co_await platform::Task<FreshPermissionStates>::detached(work).value();
}

std::vector<std::string> PermissionProbe::probeArguments(
    const std::filesystem::path& executable, std::optional<PermissionKind> kind)
{
    std::string word = kind ? toString(*kind) : "all";
    // The file name must match exactly, without an extension. For the microphone the arguments are
    // then "microphone" alone, otherwise "--permission-snapshot" and "microphone".
    if (executable.filename() == "Kestrin")
        return { word };
    return { "--permission-snapshot", word };
}

FreshPermissionStates PermissionProbe::runProbe(
    const std::filesystem::path& executable, std::optional<PermissionKind> kind, std::chrono::nanoseconds watchdog)
{
    auto options = platform::SpawnOptions {
        .standardInput = std::nullopt,
        .standardOutput = platform::SpawnOptions::Stream::pipe,
        .standardError = platform::SpawnOptions::Stream::nullDevice,
    };
    auto child = platform::SpawnedProcess::launch(executable, probeArguments(executable, kind), options);
    // The watchdog: a child still running at the limit is asked to end.
    if (!child->waitUntilExit(watchdog))
        child->terminate();
    // The second wait has no limit and collects the exit status on both paths, whether the child
    // ended by itself or after the request to end.
    if (!child->waitUntilExit().isSuccess())
        throw LocalError(probeDidNotFinish);
    // One byte over the limit is enough to refuse the output.
    return parseFresh(child->readOutput(maximumOutputSize + 1), kind);
}

FreshPermissionStates PermissionProbe::parseFresh(std::span<const std::uint8_t> bytes, std::optional<PermissionKind> kind)
{
    // The size is tested before parsing, so output cut off by the read limit is refused here and
    // does not reach the JSON reader. With 20000 bytes written, at most 16385 arrive, which is
    // over 16384; exactly 16384 bytes pass.
    if (bytes.size() > maximumOutputSize)
        throw LocalError(probeInvalidOutput);
    auto decoded = platform::parseJson(bytes);
    if (!decoded.is_object())
        throw platform::JsonError(platform::JsonError::Kind::typeMismatch, "", "expected an object of Booleans");
    // Every value is checked, even under keys nobody asked for: {"microphone":true,"other":1}
    // fails at "other" when only the microphone is wanted. The get<bool>() below relies on this.
    for (const auto& [key, value] : decoded.items()) {
        if (!value.is_boolean())
            throw platform::JsonError(platform::JsonError::Kind::typeMismatch, key, "expected a Boolean");
    }
    FreshPermissionStates states;
    for (auto requested : requestedKinds(kind)) {
        auto found = decoded.find(toString(requested));
        if (decoded.empty() || found == decoded.end())
            throw LocalError(probeIncompleteResult);
        // From {"microphone":true,"accessibility":false}, a request for accessibility gives denied
        // alone, while a request for every kind throws because screenRecording is missing.
        states[requested] = found->get<bool>() ? PermissionState::granted : PermissionState::denied;
    }
    return states;
}

std::string PermissionProbe::snapshotLine(const std::string& word)
{
    // Stays empty for an unknown word. The line is then "{}", which parseFresh() refuses as
    // incomplete.
    std::vector<PermissionKind> kinds;
    if (word == "all") {
        kinds = requestedKinds(std::nullopt);
    } else if (auto kind = fromString<PermissionKind>(word)) {
        kinds = { *kind };
    }
    // Written in the kinds' order; readers take the keys in any order.
    nlohmann::ordered_json snapshot = nlohmann::ordered_json::object();
    for (auto kind : kinds) {
        // A Boolean has no room for an undecided state: a microphone nobody has been asked about
        // yet is written as false and read back as denied.
        snapshot[toString(kind)] = preflightGranted(kind);
    }
    return snapshot.dump() + "\n";
}

void PermissionProbe::runAndExit(const std::string& word)
{
    auto line = snapshotLine(word);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    // std::exit() does not unwind the stack, so destructors of the callers' local objects do not
    // run.
    std::exit(0);
}

} // namespace orvek
