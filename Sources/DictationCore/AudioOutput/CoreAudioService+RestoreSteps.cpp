// The core audio service's restore of one ownerless state that the retry pass and the regular
// restore share, and small ledger helpers of the restore roads. The hardware side is
// m_restoreWriter; the drop of a replayed state and the verified removal are in
// CoreAudioServiceRestore.cpp.

#include "DictationCore/AudioOutput/CoreAudioService.h"

namespace orvek {

std::optional<SystemOutputDeviceIdentity> CoreAudioService::restoreOwnerlessState(
    const SystemOutputMuteRecoveryState& state)
{
    assertIsolated();
    auto identity = m_outputAccess.resolveOutputDeviceIdentity(state.deviceUID, state.lastKnownDeviceID);
    refreshLastKnownDeviceID(state.deviceUID, identity.deviceID);
    if (discardStartupReplayIfSavedTargetAlreadyRestored(state, identity))
        return std::nullopt;
    m_restoreWriter.restoreMuteState(state, identity);
    removeRecoveryStateAfterVerifiedRestore(state);
    return identity;
}

void CoreAudioService::refreshLastKnownDeviceID(const std::string& uid, platform::AudioObjectID deviceID)
{
    if (auto found = m_muteLedger.statesByUID.find(uid); found != m_muteLedger.statesByUID.end())
        found->second.lastKnownDeviceID = deviceID;
}

std::string CoreAudioService::pendingRecoveryCount() const
{
    return std::to_string(m_muteLedger.statesEligibleForRestore().size());
}

} // namespace orvek
