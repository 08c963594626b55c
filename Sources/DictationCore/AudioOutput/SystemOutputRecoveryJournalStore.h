#pragma once

// The output recovery journal: the crash-safe copy on disk of the system-output mute recovery
// ledger. For every output whose volume or mute the audio stack changed it records the value to put
// back, so that the next process can restore an output that an ended process left muted.
//
// The file is JSON without whitespace and with sorted keys:
//   {"entries":[{"deviceUID":..,"lastKnownDeviceID":..,"method":..,"savedMuted":..,"savedVolume":..}],
//    "version":2}
// one entry per device UID in ascending UID order; "method" is "volume", "mute" or
// "volume_and_mute", and only the saved values of the method are written. Owners are never written:
// every state loaded back is ownerless and so eligible for restore at once. Volumes are 32-bit floats
// in the ledger; the file holds the float widened to double and reading narrows it back.
//
// Callers first take the journal's lease (SystemOutputRecoveryJournalProcessLeaseRegistry), then
// load(); persist() only while the lease is held. The store keeps no state besides its URL and is
// not synchronised: each caller serialises its own calls. Concurrent writers of one process cannot
// collide on temporary files (process identifier and a new UUID in the name), and the last complete
// write wins.

#include "DictationCore/AudioOutput/SystemOutputMuteRecoveryLedger.h"

#include <filesystem>

namespace orvek {

struct SystemOutputRecoveryJournalStore {
    std::filesystem::path url;

    // The journal of this installation: "App Runtime/State/action_skill_output_recovery.json" under
    // the application-support root, computed once per process. Nothing is created.
    [[nodiscard]] static const std::filesystem::path& defaultURL();

    // The journal's content as a ledger of ownerless states, or an empty ledger when there is no
    // file (nothing is created). All or nothing: the first invalid entry fails the whole load.
    // Throws SystemOutputRecoveryJournalError (unsupportedVersion, invalidEntry) for content that
    // decodes but is not valid; errors of reading the file and of JSON decoding reach the caller
    // unchanged.
    [[nodiscard]] SystemOutputMuteRecoveryLedger load() const;

    // Replaces the journal with the ledger's states (an empty ledger writes an empty journal; the
    // file is never deleted). Writes a hidden temporary file beside the journal (mode 0600, opened
    // exclusively), flushes it to storage, renames it onto the journal and flushes the folder, so
    // that a journal moved into place survives a crash or power loss. Before the rename, a failure
    // leaves the previous journal as it was and removes the temporary file. Throws
    // SystemOutputRecoveryJournalError::posix for system failures; errors of creating the folder
    // reach the caller unchanged.
    void persist(const SystemOutputMuteRecoveryLedger& ledger) const;

    // Removes the temporary files of this journal that processes left behind when they ended
    // between creating one and renaming it (a kill): regular files directly beside the journal,
    // named as persist() names them, with another process identifier than this process's. Call it
    // only while holding the journal's lease, so that no other process is writing one; this
    // process's own temporaries (a write in flight on another thread) and every other name stay,
    // and links are never followed. Failures are ignored.
    void removeLeftoverTemporaries() const noexcept;
};

} // namespace orvek
