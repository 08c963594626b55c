/*
 * Reads and scripts the microphone kind of a shared permission store: the status word is the
 * state, and requests run through the store's own rules, which also count them.
 */
#include "Platform/Permissions/MicrophoneAuthorization.h"

#include <utility>

namespace orvek::platform {

MicrophoneAuthorizationModel::MicrophoneAuthorizationModel()
    : MicrophoneAuthorizationModel(PermissionStore::memory())
{
}

MicrophoneAuthorizationModel::MicrophoneAuthorizationModel(std::shared_ptr<PermissionStore> store)
    : m_store(std::move(store))
{
}

std::string MicrophoneAuthorizationModel::stateWord() const
{
    return m_store->record(StoredPermission::microphone).status;
}

void MicrophoneAuthorizationModel::requestAccess(std::function<void(bool granted)> completion)
{
    m_store->request(StoredPermission::microphone, std::move(completion));
}

void MicrophoneAuthorizationModel::setStateWord(std::string word)
{
    // Requests for the microphone are decided by this word and not by the database answer, so
    // "not-determined" makes the next one take the script.
    m_store->update([&](PermissionStoreContents& contents) {
        contents.record(StoredPermission::microphone).status = std::move(word);
    });
}

void MicrophoneAuthorizationModel::setRequestAnswer(bool granted)
{
    m_store->update([&](PermissionStoreContents& contents) {
        // The empty braces set the delay back to 0, so the next undecided request is answered
        // before requestAccess() returns.
        contents.record(StoredPermission::microphone).request
            = { granted ? PermissionRequestScript::Answer::grant : PermissionRequestScript::Answer::deny, {} };
    });
}

std::size_t MicrophoneAuthorizationModel::requestCount() const
{
    return m_store->requestCount(StoredPermission::microphone);
}

MicrophoneAuthorization& processMicrophoneAuthorization()
{
    static MicrophoneAuthorizationModel authorization(PermissionStore::process());
    return authorization;
}

} // namespace orvek::platform
