#pragma once

// The microphone authorisation of this process, as the capture and the permission bridge see it.
//
// Linux has no per-application microphone permission, so the authorisation is a small in-process
// model (MicrophoneAuthorizationModel): a state word and the answer an access request gets. The
// application reads the process-wide instance (processMicrophoneAuthorization()), which says
// "granted"; tests make their own and script it. Consumers read it only through this interface, so
// the permission bridge's microphone query and the capture share one source of truth.
//
// State words: "granted", "denied", "restricted", "not-determined", "unknown".
//
// Executors: any thread. requestAccess() calls its completion exactly once, possibly on the calling
// thread before it returns; a caller that must not run code inline posts from the completion.

#include <cstddef>
#include <functional>
#include <mutex>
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

// The scriptable in-process authorisation: the state word (default "granted"), the answer the next
// undecided request gets (default granted) and the number of requests made.
//
// A request while the word is "not-determined" takes the scripted answer and records it as the
// decision (the word becomes "granted" or "denied"), like the system's one-time prompt; any other
// word is answered at once with whether it is "granted", without changing it. Every request counts.
class MicrophoneAuthorizationModel final : public MicrophoneAuthorization {
public:
    [[nodiscard]] std::string stateWord() const override;
    void requestAccess(std::function<void(bool granted)> completion) override;

    void setStateWord(std::string word);
    void setRequestAnswer(bool granted);
    [[nodiscard]] std::size_t requestCount() const;

private:
    mutable std::mutex m_mutex;
    std::string m_word = "granted";
    bool m_answer = true;
    std::size_t m_requestCount = 0;
};

// The authorisation of this process: one model, "granted" unless something scripts it.
[[nodiscard]] MicrophoneAuthorization& processMicrophoneAuthorization();

} // namespace orvek::platform
