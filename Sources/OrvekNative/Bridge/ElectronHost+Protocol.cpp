// The line protocol of the Electron host: writing lines, and handling one input line.

#include "OrvekNative/Bridge/ElectronHost.h"
#include "OrvekNative/Bridge/ElectronProtocol.h"

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"

namespace orvek {

void ElectronHost::send(const platform::Json& object)
{
    std::string line;
    try {
        line = platform::writeJson(object);
    } catch (const platform::JsonError&) {
        return; // a value JSON cannot hold: the line is dropped
    }
    line += '\n';
    if (!m_environment.write(line)) {
        // The shell no longer reads: end in order. A later failure (the "shutdownComplete" line of
        // this very shutdown) starts another shutdown, which returns at once.
        startShutdownTask();
    }
}

void ElectronHost::emit(const std::string& name, platform::Json payload)
{
    send(platform::Json { { "event", name }, { "value", std::move(payload) } });
}

void ElectronHost::lineArrived(std::string line)
{
    auto self = shared_from_this();
    platform::Task<void>::spawn(platform::mainExecutor(), [self, line = std::move(line)]() mutable -> platform::Awaitable<void> {
        co_await self->receive(std::move(line));
    });
}

platform::Awaitable<void> ElectronHost::receive(std::string line)
{
    auto self = shared_from_this();
    auto input = ElectronInputLine::parse(line);
    if (input.kind == ElectronInputLine::Kind::networkResponse) {
        // Also while closing: the relay answers (or drops) what it still has pending.
        if (m_environment.relayReceive) {
            m_environment.relayReceive(input.message);
        }
        co_return;
    }
    if (m_closing || input.kind != ElectronInputLine::Kind::request || m_activeRequests.contains(input.id)) {
        co_return;
    }
    m_activeRequests.insert(input.id);
    platform::Json reply;
    try {
        // Awaited into a named local, never inside a conditional expression: GCC 12 miscompiles a
        // co_await there.
        platform::Json result;
        if (m_environment.command) {
            result = co_await m_environment.command(input.method, input.value);
        } else {
            result = co_await command(input.method, input.value);
        }
        reply = platform::Json { { "id", input.id }, { "result", std::move(result) } };
    } catch (const std::exception& failure) {
        reply = platform::Json { { "id", input.id }, { "error", failure.what() } };
    }
    m_activeRequests.erase(input.id);
    if (m_shutdownComplete) {
        // The process is ending (the exit stops the main loop only after this turn).
        co_return;
    }
    send(reply);
    if (input.method != "playback" && input.method != "pause") {
        publish(true);
    }
}

} // namespace orvek
