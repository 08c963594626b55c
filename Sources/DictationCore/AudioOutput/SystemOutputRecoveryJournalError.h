#pragma once

// The errors of the output recovery journal: its file, its lock and the process-wide lease.
//
// Each error carries its case and typed payload; what() is the user-facing description built from
// them. The posix case keeps the failed operation and the errno value as fields; its description
// names both, because callers record the description when the journal fails.
//
// Errors of reading the file, of creating folders and of JSON decoding are not wrapped in this type:
// they reach the caller unchanged.
//
// Value type; safe to copy and rethrow on any thread.

#include "Platform/Core/Error.h"

#include <cstdint>
#include <string>

namespace orvek {

class SystemOutputRecoveryJournalError : public platform::Error {
public:
    enum class Kind {
        unsupportedVersion,
        invalidEntry,
        posix,
        lockTimedOut,
    };

    // "Unsupported output recovery journal version <version>."
    [[nodiscard]] static SystemOutputRecoveryJournalError unsupportedVersion(std::int64_t version);
    // "Invalid output recovery journal entry: <reason>."
    [[nodiscard]] static SystemOutputRecoveryJournalError invalidEntry(std::string reason);
    // "Failed while <operation>: <system text for code> (errno <code>)."
    [[nodiscard]] static SystemOutputRecoveryJournalError posix(std::string operation, std::int32_t code);
    // "Timed out waiting for the previous helper's output recovery journal lock."
    [[nodiscard]] static SystemOutputRecoveryJournalError lockTimedOut();

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The version read, for unsupportedVersion; 0 otherwise.
    [[nodiscard]] std::int64_t version() const { return m_version; }
    // The reason of invalidEntry; empty otherwise.
    [[nodiscard]] const std::string& reason() const { return m_text; }
    // The failed operation of posix; empty otherwise.
    [[nodiscard]] const std::string& operation() const { return m_text; }
    // The errno value of posix; 0 otherwise.
    [[nodiscard]] std::int32_t code() const { return m_code; }

    // The user-facing description; the same text as what().
    [[nodiscard]] std::string errorDescription() const { return what(); }

private:
    SystemOutputRecoveryJournalError(
        Kind kind, std::int64_t version, std::string text, std::int32_t code, const std::string& description);

    Kind m_kind;
    std::int64_t m_version;
    std::string m_text;
    std::int32_t m_code;
};

} // namespace orvek
