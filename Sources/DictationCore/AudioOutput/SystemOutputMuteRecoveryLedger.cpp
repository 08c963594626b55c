/*
 * Keeps the saved output values and their owner sets in one ordered map, and answers who still
 * holds a mute and which values may be put back. A state enters through insert, gains owners
 * through acquire and loses them through the release calls; once its owner set is empty it counts
 * as eligible for restore but stays in the map. The query methods and the fast-stop plan hand out
 * copies, so changing a result does not change the ledger. Nothing here locks, so calls must not
 * overlap with a change.
 */
#include "DictationCore/AudioOutput/SystemOutputMuteRecoveryLedger.h"

#include <algorithm>

namespace orvek {

std::vector<std::string> SystemOutputFastStopRestorePlan::releasedDeviceUIDs() const
{
    std::vector<std::string> uids;
    uids.reserve(statesToRestore.size() + blockedDeviceUIDs.size());
    for (const auto& state : statesToRestore)
        uids.push_back(state.deviceUID);
    // Two sorted lists joined end to end are not sorted: A and C to restore with B blocked gives
    // A, C, B until the sort below.
    uids.insert(uids.end(), blockedDeviceUIDs.begin(), blockedDeviceUIDs.end());
    std::sort(uids.begin(), uids.end());
    return uids;
}

std::optional<SystemOutputMuteRecoveryState> SystemOutputMuteRecoveryLedger::acquire(
    const SystemOutputMuteOwner& owner, const SystemOutputDeviceIdentity& device)
{
    auto it = statesByUID.find(device.deviceUID);
    if (it == statesByUID.end())
        return std::nullopt;
    // Owners form a set, not a count: acquiring twice with the same owner is undone by a single
    // release.
    it->second.owners.insert(owner);
    it->second.lastKnownDeviceID = device.deviceID;
    return it->second;
}

SystemOutputMuteRecoveryState SystemOutputMuteRecoveryLedger::insert(const SystemOutputDeviceIdentity& device,
    const SystemOutputMuteRecovery& recovery, const SystemOutputMuteOwner& owner)
{
    // Trying acquire first keeps the original value: a recovery read while the output is already
    // muted could hold the muted level. The assignment below is therefore reached only for a UID
    // without a state.
    if (auto existing = acquire(owner, device))
        return *existing;
    SystemOutputMuteRecoveryState state { device.deviceUID, device.deviceID, recovery, { owner } };
    statesByUID.insert_or_assign(device.deviceUID, state);
    return state;
}

void SystemOutputMuteRecoveryLedger::release(const SystemOutputMuteOwner& owner)
{
    for (auto& [uid, state] : statesByUID)
        state.owners.erase(owner);
}

void SystemOutputMuteRecoveryLedger::release(const SystemOutputMuteOwner& owner, const std::string& forUID)
{
    if (auto it = statesByUID.find(forUID); it != statesByUID.end())
        it->second.owners.erase(owner);
}

void SystemOutputMuteRecoveryLedger::releaseAllOwners()
{
    for (auto& [uid, state] : statesByUID)
        state.owners.clear();
}

bool SystemOutputMuteRecoveryLedger::contains(const SystemOutputMuteOwner& owner) const
{
    return std::any_of(statesByUID.begin(), statesByUID.end(),
        [&](const auto& entry) { return entry.second.owners.contains(owner); });
}

bool SystemOutputMuteRecoveryLedger::hasActiveOwners() const
{
    // A state whose owners are all gone does not count, so this can be false while saved values
    // still wait in the map.
    return std::any_of(
        statesByUID.begin(), statesByUID.end(), [](const auto& entry) { return !entry.second.owners.empty(); });
}

std::vector<SystemOutputMuteRecoveryState> SystemOutputMuteRecoveryLedger::states() const
{
    // The map is ordered by key, and every state's key is its UID.
    std::vector<SystemOutputMuteRecoveryState> result;
    result.reserve(statesByUID.size());
    for (const auto& [uid, state] : statesByUID)
        result.push_back(state);
    return result;
}

std::vector<SystemOutputMuteRecoveryState> SystemOutputMuteRecoveryLedger::statesEligibleForRestore() const
{
    std::vector<SystemOutputMuteRecoveryState> result;
    for (const auto& [uid, state] : statesByUID) {
        if (state.owners.empty())
            result.push_back(state);
    }
    return result;
}

SystemOutputFastStopRestorePlan SystemOutputMuteRecoveryLedger::beginFastStopRestore(
    const SystemOutputMuteOwner& owner)
{
    // The held UIDs must be noted before the release, which erases the only trace of what this
    // owner held.
    std::vector<std::string> heldUIDs;
    for (const auto& [uid, state] : statesByUID) {
        if (state.owners.contains(owner))
            heldUIDs.push_back(uid);
    }
    release(owner);

    SystemOutputFastStopRestorePlan plan;
    for (const auto& uid : heldUIDs) {
        auto it = statesByUID.find(uid);
        if (it == statesByUID.end())
            continue;
        // If the owner held X alone and Y together with another owner, X goes to the restore list
        // and Y is blocked. States that were already ownerless are in neither list;
        // statesEligibleForRestore finds those.
        if (it->second.owners.empty())
            plan.statesToRestore.push_back(it->second);
        else
            plan.blockedDeviceUIDs.push_back(uid);
    }
    // heldUIDs came from the ordered map, so both lists are already sorted by UID.
    return plan;
}

} // namespace orvek
