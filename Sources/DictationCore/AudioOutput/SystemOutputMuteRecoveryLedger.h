#pragma once

// The table of saved system-output states, keyed by device UID, with the owners that still hold
// each mute. The core audio service owns one ledger and changes it only on its executor; the output
// recovery journal stores and reloads it (states loaded from the journal have no owners).
//
// Invariants kept by the operations here:
// - at most one state per UID, stored under a key equal to its deviceUID;
// - a state's recovery is the value saved when it was created; later owners never replace it;
// - no operation here deletes a state: releasing owners only empties owner sets. The service
//   removes states by key itself, once a restore is verified.
//
// UIDs compare and sort as plain byte strings (exact and case-sensitive).

#include "DictationCore/AudioOutput/SystemOutputMuteRecords.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

// What an owner's fast stop has to do: the states it held that nobody holds any more, and the UIDs
// it held that another owner still holds. Both sorted by UID.
struct SystemOutputFastStopRestorePlan {
    std::vector<SystemOutputMuteRecoveryState> statesToRestore;
    std::vector<std::string> blockedDeviceUIDs;

    // The UIDs of statesToRestore and blockedDeviceUIDs, sorted as one list.
    [[nodiscard]] std::vector<std::string> releasedDeviceUIDs() const;

    bool operator==(const SystemOutputFastStopRestorePlan&) const = default;
};

struct SystemOutputMuteRecoveryLedger {
    std::map<std::string, SystemOutputMuteRecoveryState> statesByUID;

    // When a state exists for the device's UID: adds the owner, refreshes lastKnownDeviceID and
    // returns the updated state. Otherwise changes nothing and returns nothing.
    std::optional<SystemOutputMuteRecoveryState> acquire(
        const SystemOutputMuteOwner& owner, const SystemOutputDeviceIdentity& device);

    // As acquire when a state exists (the passed recovery is ignored, the first saved value
    // stays); otherwise creates the state with this recovery and the single owner.
    SystemOutputMuteRecoveryState insert(const SystemOutputDeviceIdentity& device,
        const SystemOutputMuteRecovery& recovery, const SystemOutputMuteOwner& owner);

    // Removes the owner from every state.
    void release(const SystemOutputMuteOwner& owner);
    // Removes the owner from the state stored under the UID, if there is one.
    void release(const SystemOutputMuteOwner& owner, const std::string& forUID);
    // Empties the owner set of every state.
    void releaseAllOwners();

    [[nodiscard]] bool contains(const SystemOutputMuteOwner& owner) const;
    [[nodiscard]] bool hasActiveOwners() const;
    // All states sorted by UID.
    [[nodiscard]] std::vector<SystemOutputMuteRecoveryState> states() const;
    // The ownerless states, sorted by UID.
    [[nodiscard]] std::vector<SystemOutputMuteRecoveryState> statesEligibleForRestore() const;

    // Releases the owner everywhere, then splits the states it held into those nobody holds any
    // more (to restore) and those another owner still holds (blocked). A caller that cannot
    // restore must acquire the owner again itself.
    SystemOutputFastStopRestorePlan beginFastStopRestore(const SystemOutputMuteOwner& owner);

    bool operator==(const SystemOutputMuteRecoveryLedger&) const = default;
};

} // namespace orvek
