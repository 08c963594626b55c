// The permission probe child's standard output, read for every kind and for each kind alone.
#include "FuzzCheck.h"
#include "OrvekNative/Permissions/PermissionProbe.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Json/JsonError.h"

// Parses the same bytes four times, with a different request each time, and checks the states that
// come back. LocalError and JsonError are accepted refusals that end only the current request, so
// the loop goes on; another exception would stop the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using orvek::fuzz::check;
    std::optional<orvek::PermissionKind> requests[] = { std::nullopt, orvek::PermissionKind::microphone,
        orvek::PermissionKind::screenRecording, orvek::PermissionKind::accessibility };
    for (auto kind : requests) {
        try {
            auto states = orvek::PermissionProbe::parseFresh(orvek::fuzz::bytes(data, size), kind);
            // Reached only when parsing did not throw, so input over the maximum must have been
            // refused before this.
            check(size <= orvek::PermissionProbe::maximumOutputSize, "oversized output is refused");
            // No kind asks for all three.
            check(states.size() == (kind ? 1u : 3u), "every requested kind has a state");
            for (const auto& [stateKind, state] : states) {
                check(state == orvek::PermissionState::granted || state == orvek::PermissionState::denied,
                    "a fresh state is granted or denied");
            }
        } catch (const orvek::LocalError&) {
        } catch (const orvek::platform::JsonError&) {
        }
    }
    return 0;
}
