#pragma once

// The microphone authorisation of this process, as the capture and the permission bridge see it.
//
// Linux has no per-application microphone permission: the authorisation is the microphone kind of
// the permission store (PermissionStore.h), whose public status word it reads and whose request
// rules it follows. The application reads the process-wide view (processMicrophoneAuthorization(),
// over PermissionStore::process(), "granted" unless the store's file says otherwise); tests make
// their own view over a store of their own and script it. Consumers read it only through this
// interface, so the permission bridge's microphone query and the capture share one source of truth.
//
// State words: "granted", "denied", "restricted", "not-determined", "unknown".
//
// Executors: any thread. requestAccess() calls its completion exactly once, possibly on the calling
// thread before it returns (a scripted delay answers on the main loop, a scripted "never" not at
// all); a caller that must not run code inline posts from the completion.

#include "Platform/Permissions/PermissionStore.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace orvek::platform {

// The platform's microphone authorisation status.
enum class MicrophoneAuthorizationStatus { notDetermined, restricted, denied, authorized };

class MicrophoneAuthorization {
public:
    virtual ~MicrophoneAuthorization() = default;

    // The state word of the process's microphone permission. Never asks the user, never fails.
    [[nodiscard]] virtual std::string stateWord() const = 0;

    // Asks for microphone access and calls `completion` with true when access is granted, false
    // when it is refused. A decision the user has already taken is answered without asking again.
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
};

// The microphone kind of a permission store, scriptable: the state word (the store's default
// "granted"), the answer the next undecided request gets (default granted) and the number of
// requests made through the store.
//
// A request while the word is "not-determined" takes the scripted answer and records it as the
// decision (the word becomes "granted" or "denied"), like the system's one-time prompt; any other
// word is answered at once with whether it is "granted", without changing it. Every request counts.
class MicrophoneAuthorizationModel final : public MicrophoneAuthorization {
public:
    // A view of a memory store of its own.
    MicrophoneAuthorizationModel();
    explicit MicrophoneAuthorizationModel(std::shared_ptr<PermissionStore> store);

    [[nodiscard]] std::string stateWord() const override;
    void requestAccess(std::function<void(bool granted)> completion) override;

    void setStateWord(std::string word);
    void setRequestAnswer(bool granted);
    [[nodiscard]] std::size_t requestCount() const;

    [[nodiscard]] const std::shared_ptr<PermissionStore>& store() const { return m_store; }

private:
    std::shared_ptr<PermissionStore> m_store;
};

// The authorisation of this process: the view of the process's permission store.
[[nodiscard]] MicrophoneAuthorization& processMicrophoneAuthorization();

} // namespace orvek::platform
