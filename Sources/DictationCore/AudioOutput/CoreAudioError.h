#pragma once

// The one error type of the core audio service.
//
// Every throwing operation of the service fails with a CoreAudioError and nothing else. The error
// carries its case and typed payload; what() is the user-facing description built from them.
// Hardware statuses are signed 32-bit and are printed in signed decimal.
//
// Value type; safe to copy and rethrow on any thread.

#include "Platform/AudioHardware/AudioHardwareTypes.h"
#include "Platform/Core/Error.h"

#include <cstdint>
#include <string>

namespace orvek {

class CoreAudioError : public platform::Error {
public:
    enum class Kind {
        osStatus,
        deviceNotFound,
        setDefaultFailed,
        recoveryJournalFailed,
        alreadyMonitoring,
        shuttingDown,
    };

    // The statuses the service reports for its own failures.
    static constexpr std::int32_t unspecifiedStatus = platform::AudioHardwareStatus::unspecified;
    static constexpr std::int32_t illegalOperationStatus = platform::AudioHardwareStatus::illegalOperation;
    static constexpr std::int32_t unsupportedOperationStatus
        = platform::AudioHardwareStatus::unsupportedOperation;

    // "CoreAudio error <status> during <context>"
    [[nodiscard]] static CoreAudioError osStatus(std::int32_t status, std::string context);
    // "Audio device not found: <identifier>"
    [[nodiscard]] static CoreAudioError deviceNotFound(std::string identifier);
    // "Failed to set default input device to '<deviceName>' (OSStatus <status>)"
    [[nodiscard]] static CoreAudioError setDefaultFailed(std::string deviceName, std::int32_t status);
    // "Failed to update the output recovery journal: <reason>"
    [[nodiscard]] static CoreAudioError recoveryJournalFailed(std::string reason);
    [[nodiscard]] static CoreAudioError alreadyMonitoring();
    [[nodiscard]] static CoreAudioError shuttingDown();

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The status of osStatus and setDefaultFailed; 0 for the other cases.
    [[nodiscard]] std::int32_t status() const { return m_status; }
    // The payload text: the context of osStatus, the identifier of deviceNotFound, the device name
    // of setDefaultFailed, the reason of recoveryJournalFailed; empty for the other cases.
    [[nodiscard]] const std::string& context() const { return m_text; }
    [[nodiscard]] const std::string& identifier() const { return m_text; }
    [[nodiscard]] const std::string& deviceName() const { return m_text; }
    [[nodiscard]] const std::string& reason() const { return m_text; }

    // The user-facing description; the same text as what().
    [[nodiscard]] std::string errorDescription() const { return what(); }

private:
    CoreAudioError(Kind kind, std::int32_t status, std::string text, const std::string& description);

    Kind m_kind;
    std::int32_t m_status;
    std::string m_text;
};

} // namespace orvek
