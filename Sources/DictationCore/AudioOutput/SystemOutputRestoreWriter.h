#pragma once

// The hardware half of restoring a saved system-output state: the volume ramps, the two restore
// writers and the stability proof, plus the diagnostic field sets every restore event carries.
//
// A writer puts a saved SystemOutputMuteRecovery back on a device and proves it: volumes move
// along a smooth ramp of intermediate writes (never jumping to the target), the target itself is
// written with set-and-verify, and the regular writer ends with three agreeing read-backs 100 ms
// apart. The writers change nothing in the ledger or the journal; the core audio service removes a
// state only after a writer or the stability proof has shown that the device holds its value.
//
// Executor: used by the core audio service on its own executor, through its
// SystemOutputHardwareAccess; the ramp pauses and read-back delays are synchronous sleeps of that
// access object, so nothing else of the service interleaves with a restore. The writer holds a
// reference to the access object, which must outlive it.

#include "DictationCore/Capture/ActionSkillAudioDiagnostics.h"
#include "DictationCore/AudioOutput/SystemOutputHardwareAccess.h"
#include "DictationCore/AudioOutput/SystemOutputMuteRecords.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace orvek {

// The proofs every restore path shares.
namespace SystemOutputRecoveryProof {
// The stability proof: this many read-backs, this far apart (a pause after the first and after the
// second), reported as a window of 200 ms.
inline constexpr int stableReadCount = 3;
inline constexpr std::chrono::milliseconds stableReadPause { 100 };
inline constexpr std::uint32_t stableWindowMicroseconds = 200'000;
// The regular writer's closing proof, and its final verified writes of a volume or a mute alone.
inline constexpr int regularReadCount = 3;
inline constexpr std::chrono::microseconds regularReadbackDelay { 100'000 };
// The regular writer's inner verified writes of a volume-and-mute restore.
inline constexpr int innerReadCount = 1;
inline constexpr std::chrono::microseconds innerReadbackDelay { 20'000 };
// The cue writer's verified writes and closing proof.
inline constexpr int cueReadCount = 1;
inline constexpr std::chrono::microseconds cueReadbackDelay { 10'000 };
} // namespace SystemOutputRecoveryProof

// A smooth move of the virtual main volume from a to b in `segments` segments: the intermediate
// values a + (b - a) * s(k / segments) for k = 1 to segments - 1, with s(x) = 3x^2 - 2x^3, each
// written once and followed by `pause`. The target b itself is left to a verified write.
struct SystemOutputVolumeRamp {
    int segments = 0;
    std::chrono::milliseconds pause { 0 };

    // s(k / segments).
    [[nodiscard]] double factor(int step) const;
    // The value written at step k (1 to segments - 1).
    [[nodiscard]] float value(float from, float to, int step) const;

    // 7 intermediate steps 8 ms apart (the same curve as the fade to silence of a mute).
    static const SystemOutputVolumeRamp regular;
    // 3 intermediate steps 3 ms apart.
    static const SystemOutputVolumeRamp cue;
};

class SystemOutputRestoreWriter {
public:
    explicit SystemOutputRestoreWriter(SystemOutputHardwareAccess& access);

    // Writes the ramp's intermediate values when `from` and `to` differ (exactly, as 32-bit
    // floats); nothing otherwise. The first failed write ends the ramp with its error.
    void rampVirtualMainVolume(const SystemOutputDeviceIdentity& device, float from, float to,
        const SystemOutputVolumeRamp& ramp);
    // The ramp from `from` to `to`, then `to` itself with a verified write of `readCount`
    // read-backs `readbackDelay` apart.
    void rampAndVerifyVirtualMainVolume(const SystemOutputDeviceIdentity& device, float from, float to,
        const SystemOutputVolumeRamp& ramp, int readCount, std::chrono::microseconds readbackDelay);

    // The regular restore: regular ramps, verified target writes and, for a volume-and-mute state,
    // the output muted before its volume moves and a closing proof of three read-backs 100 ms apart.
    // A device whose UID is not the state's is refused before any write: deviceNotFound("output UID
    // <state UID> at ID <number>"). The first error of any step is thrown; no later step is made.
    void restoreMuteState(const SystemOutputMuteRecoveryState& state, const SystemOutputDeviceIdentity& device);

    // The same job before a cue sound, with the cue ramp and one read-back after 10 ms per proof;
    // the refusal text begins "cue output UID".
    void restoreMuteStateForCue(
        const SystemOutputMuteRecoveryState& state, const SystemOutputDeviceIdentity& device);

    // Three read-backs 100 ms apart of the state's saved value, writing nothing. Ends at the first
    // read-back that disagrees ({false, its number, 3, 200000}); {true, 3, 3, 200000} when all
    // agree. Read failures and a recycled device number are thrown.
    [[nodiscard]] SystemOutputRecoveryStabilityResult recoveryTargetIsStable(
        const SystemOutputMuteRecoveryState& state, const SystemOutputDeviceIdentity& device);

private:
    SystemOutputHardwareAccess& m_access;
};

// The fields of a state in diagnostic events: "method" ("volume", "mute_property" or
// "volume_and_mute"), "ownerCount", "restoreVolume" (the saved volume as "%.3f") for the kinds with
// a volume, and "restoreMuted" ("true" or "false") for the kinds with a mute.
[[nodiscard]] AudioDiagnosticFields recoveryDiagnosticFields(const SystemOutputMuteRecoveryState& state);

// The fields of a commit made by read-back alone: "halWrites" "0", "stableReadbacksRequired" "3",
// "stableReadbackWindowMs" "200" (from the proof's constants, never from the result) and, with a
// result, "stableReadbacksObserved".
[[nodiscard]] AudioDiagnosticFields readOnlyRecoveryDiagnosticFields(
    const std::optional<SystemOutputRecoveryStabilityResult>& stability);

// Several field sets as one, merged in the order given: a key of a later set replaces the same key
// of an earlier one.
[[nodiscard]] AudioDiagnosticFields mergedDiagnosticFields(std::initializer_list<AudioDiagnosticFields> sets);

// The method label of a saved value: "volume", "mute_property" or "volume_and_mute".
[[nodiscard]] const char* recoveryMethodLabel(const SystemOutputMuteRecovery& recovery);

} // namespace orvek
