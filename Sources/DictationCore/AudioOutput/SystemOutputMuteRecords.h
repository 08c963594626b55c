#pragma once

// The plain records with which the core audio service mutes and restores the system output on
// behalf of named owners: who holds a mute, which device was touched, the value to put back, one
// saved state with its owners, and the results of read-back checks and of a restore.
//
// Values without locks or hardware handles; the service reads and writes them only on its own
// executor, and they may be copied to any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <variant>

namespace orvek {

// An opaque key chosen by the caller (the dictation runner uses "session:" and a new UUID).
// Equality and hashing use the raw value only.
struct SystemOutputMuteOwner {
    std::string rawValue;

    bool operator==(const SystemOutputMuteOwner&) const = default;
};

} // namespace orvek

template <>
struct std::hash<orvek::SystemOutputMuteOwner> {
    std::size_t operator()(const orvek::SystemOutputMuteOwner& owner) const noexcept
    {
        return std::hash<std::string> {}(owner.rawValue);
    }
};

namespace orvek {

// An output device as it was read: its hardware object number, which the system recycles, and its
// persistent UID. Every hardware access through an identity re-reads the number's UID first.
struct SystemOutputDeviceIdentity {
    std::uint32_t deviceID = 0;
    std::string deviceUID;

    bool operator==(const SystemOutputDeviceIdentity&) const = default;
};

} // namespace orvek

template <>
struct std::hash<orvek::SystemOutputDeviceIdentity> {
    // The device number, then the UID.
    std::size_t operator()(const orvek::SystemOutputDeviceIdentity& identity) const noexcept
    {
        std::size_t seed = std::hash<std::uint32_t> {}(identity.deviceID);
        seed ^= std::hash<std::string> {}(identity.deviceUID) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
        return seed;
    }
};

namespace orvek {

// The value to put back on one output device: the virtual main volume (0 to 1), the hardware mute
// state, or both. Payloads compare exactly (ordinary floating-point equality).
struct SystemOutputMuteRecovery {
    struct Volume {
        float volume = 0;
        bool operator==(const Volume&) const = default;
    };
    struct Mute {
        bool muted = false;
        bool operator==(const Mute&) const = default;
    };
    struct VolumeAndMute {
        float volume = 0;
        bool muted = false;
        bool operator==(const VolumeAndMute&) const = default;
    };

    std::variant<Volume, Mute, VolumeAndMute> value;

    [[nodiscard]] static SystemOutputMuteRecovery volume(float volume) { return { Volume { volume } }; }
    [[nodiscard]] static SystemOutputMuteRecovery mute(bool muted) { return { Mute { muted } }; }
    [[nodiscard]] static SystemOutputMuteRecovery volumeAndMute(float volume, bool muted)
    {
        return { VolumeAndMute { volume, muted } };
    }

    bool operator==(const SystemOutputMuteRecovery&) const = default;
};

// One saved output state, keyed by the device UID. `recovery` is the value saved before the first
// mute and is never replaced; an empty owner set means nobody needs the output muted any more and
// the saved value waits to be restored.
struct SystemOutputMuteRecoveryState {
    std::string deviceUID;
    std::uint32_t lastKnownDeviceID = 0;
    SystemOutputMuteRecovery recovery;
    std::unordered_set<SystemOutputMuteOwner> owners;

    bool operator==(const SystemOutputMuteRecoveryState&) const = default;
};

// How many consecutive read-backs of a saved target agreed, and how many over what window were
// required.
struct SystemOutputRecoveryStabilityResult {
    bool isStable = false;
    std::int64_t observedReadCount = 0;
    std::int64_t requiredReadCount = 0;
    std::uint32_t requiredWindowMicroseconds = 0;

    bool operator==(const SystemOutputRecoveryStabilityResult&) const = default;
};

// The result of a restore: whether the output that is the system default at the end was restored
// and verified (also true when nothing needed restoring), and how many saved states still wait.
struct SystemOutputRestoreOutcome {
    bool activeDefaultRestored = false;
    std::int64_t pendingRecoveries = 0;

    bool operator==(const SystemOutputRestoreOutcome&) const = default;
};

} // namespace orvek
