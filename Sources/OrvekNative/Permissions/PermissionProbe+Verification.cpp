/*
 * Runs the permission check as a one-shot job whose result is a JSON file and an exit status.
 * verifyAndExit() spawns verify() on the main loop and stays in that loop until the coroutine
 * stops it. verify() first gets the fresh states, then takes the kinds one at a time, and writes
 * the report at the end, so a failure to read the states writes no report. The Verification value
 * supplies the operations it calls, with standard() as the live set.
 */
#include "OrvekNative/Permissions/PermissionProbe.h"

#include "OrvekNative/Screen/OrvekScreenshotAPI.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Async/Task.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/FileSystem.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

namespace orvek {

using platform::Awaitable;
using platform::Json;

namespace {

const char* const verificationFailed = "Permission verification failed\n";

} // namespace

PermissionProbe::Verification PermissionProbe::Verification::standard()
{
    Verification verification;
    verification.fresh = [] { return PermissionProbe::fresh(std::nullopt); };
    verification.checks = ExecutorPermissionProbe::Checks::standard();
    verification.screenOperation = [] { return OrvekScreenshotAPI::probeUsability(); };
    verification.runtime = [] { return AppIdentity::from(platform::Bundle::main()).diagnostics(); };
    verification.writeError = [](const std::string& text) { std::cerr << text << std::flush; };
    return verification;
}

Awaitable<int> PermissionProbe::verify(std::filesystem::path path, Verification verification)
{
    FreshPermissionStates fresh;
    try {
        fresh = co_await verification.fresh();
    } catch (const std::exception&) {
        verification.writeError(verificationFailed);
        co_return 1;
    }

    ExecutorPermissionProbe usability(verification.checks, verification.clock);
    Json report = Json::object();
    report["_runtime"] = verification.runtime();
    for (auto kind : allPermissionKinds) {
        auto found = fresh.find(kind);
        // A kind absent from the fresh states is reported as unknown, not left out.
        auto state = found == fresh.end() ? PermissionState::unknown : found->second;
        bool usable = co_await usability.usability(kind, state);
        // state comes from the fresh states and directState from current(), so the report can show
        // the two disagreeing. Granted but not usable makes requiresRestart true; any other state
        // makes it false, whatever usable says.
        Json entry {
            { "state", toString(state) },
            { "usable", usable },
            { "requiresRestart", state == PermissionState::granted && !usable },
            { "directState", toString(current(kind)) },
        };
        // Other kinds, and screen recording that is not granted, get no operation key at all.
        if (kind == PermissionKind::screenRecording && state == PermissionState::granted)
            entry["operation"] = co_await verification.screenOperation();
        report[toString(kind)] = std::move(entry);
    }

    try {
        platform::files::writeFile(
            path, platform::writeJson(report, platform::JsonFormatting::prettyPrinted), platform::files::WriteOption::plain);
    } catch (const std::exception&) {
        verification.writeError(verificationFailed);
        co_return 1;
    }
    co_return 0;
}

void PermissionProbe::verifyAndExit(const std::string& path)
{
    auto& loop = platform::MainLoop::shared();
    int status = 1;
    // The references to status and loop stay valid because this function waits in loop.run() until
    // the work stops the loop, and then ends the process without returning.
    auto work = [path, &status, &loop]() -> Awaitable<void> {
        status = co_await verify(path, Verification::standard());
        loop.stop();
    };
    platform::Task<void>::spawn(loop.executor(), work);
    loop.run();
    // quick_exit is not bound to flush the C streams as a normal exit does, so buffered output is
    // flushed first.
    std::fflush(stdout);
    std::fflush(stderr);
    // Without static destructors: a microphone check that never returned still holds a worker
    // thread, and the worker pool's destructor would wait for it for ever.
    std::quick_exit(status);
}

} // namespace orvek
