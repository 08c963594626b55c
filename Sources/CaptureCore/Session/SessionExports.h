#pragma once

// The user-visible export folders of sessions.
//
// Every session lives in a private session folder under the session root; SessionExports gives it
// a second home in the user's save folder: an export folder named by the local time at which the
// recording began ("2024-03-05 2.07 PM", then "2024-03-05 2.07 PM (2)", ... when taken). The
// marker "export-location.json" in the session folder ties the two together: it names the export
// folder, records the folder's identity when it was made, and lists what was published into it.
// A session folder without a marker has no export folder.
//
// Publication brings an export folder up to date with its session folder in two phases: prepare()
// copies what is new into a hidden staging folder (".Writing-" and a UUID) inside the export
// folder, off the main thread if need be; Publication::commit() then checks that nothing changed
// meanwhile, moves the staged files into place, removes what is no longer wanted, writes
// "Prompt.html" and rewrites the marker. Export folder content: "Prompt.html", "Recording.mp4" (a
// copy of "walkthrough.mp4"), and JPEG images in "Screenshots" and "Keyframes" named "mm_ss.jpg".
//
// Roots: new export folders go into preferredRoot(). When it cannot be written, the class moves
// to fallbackRoot() for good (until the application assigns another preferred root) and sets
// notice() to the fallback message. Every root is readied with the prepareRoot function first.
//
// Safety: an export folder is written into or removed only while its identity (device, inode and,
// where the file system keeps one, birth time) still equals the marker's, so a folder that the
// user replaced is left alone. Deletion and the write probe of a relocation act only on a real
// folder directly inside one of the two roots, whatever folder a marker names. Published names
// never lead out of the export folder, and published sources never out of the session folder.
//
// Errors are platform::CocoaError (by code, with empty diagnostics where this class decides) and
// the errors of the file system and of JSON decoding (platform::JsonError), passed through.
//
// Threads: instance operations are for the application's main thread; nothing is locked. The
// static operations touch no instance state and may run on any thread.

#include "CaptureCore/Session/Output.h"
#include "CaptureCore/Session/Session.h"
#include "Platform/Time/Date.h"
#include "Platform/Time/TimeZone.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

class SessionExports {
public:
    using Path = std::filesystem::path;
    // Asked with an export folder before that folder is deleted; false refuses the deletion.
    using CanDeleteRoot = std::function<bool(const Path&)>;
    // Makes a folder ready for writing (typically: creates it); throws when it cannot.
    using PrepareRoot = std::function<void(const Path&)>;
    // The time zone in which export folders are named.
    using CurrentTimeZone = std::function<platform::TimeZone()>;

    // The marker "export-location.json" of a session folder.
    struct Location {
        // Absolute path of the export folder.
        std::string path;
        // The export folder's identity, taken when the folder was made.
        std::string identity;
        // What was published: export-relative name ("Screenshots/00_05.jpg", "Recording.mp4") ->
        // source file relative to the session folder.
        std::map<std::string, std::string> files;
        // 2 in every marker written now; absent in markers of earlier versions.
        std::optional<std::int64_t> formatVersion;

        bool operator==(const Location&) const = default;
    };

    // What a publication refreshes.
    enum class Scope {
        // Everything: screenshots, keyframes, movie and prompt page; the marker gets format 2.
        full,
        // Only "Recording.mp4"; every other published file and the marker's entries stay.
        movieOnly,
        // Screenshots, movie and prompt page; published keyframes stay.
        promptAndCaptures,
    };

    // Asks whether the task running a preparation was cancelled. Empty: not cancellable.
    using CancellationCheck = std::function<bool()>;

    // The result of prepare(): the staged files and what commit() will do with them. Lives until
    // discard(); commit() is called at most once. validate(), commit() and discard() are for the
    // main thread.
    struct Publication {
        // The marker file in the session folder.
        Path metadata;
        // The marker's bytes as read during preparation.
        std::vector<std::uint8_t> originalLocation;
        // The marker to write on commit.
        Location location;
        // The export folder.
        Path directory;
        // Identity of each subfolder made or found during preparation.
        std::map<Path, std::string> folderIdentities;
        // The staging folder inside the export folder.
        Path staging;
        // Export-relative name -> staged file to move into place.
        std::map<std::string, Path> prepared;
        // Names of the previous marker that are no longer published.
        std::vector<std::string> removed;
        // The Markdown prompt for "Prompt.html"; absent for scope movieOnly.
        std::optional<std::string> prompt;
        // Remove "Transcript.md" of an export written by an earlier version.
        bool removeLegacyPrompt = false;

        // Throws CocoaError 513 when the marker's bytes, the export folder or a subfolder changed
        // since preparation (the errors of reading them pass through).
        void validate() const;
        // Validates, then moves the staged files into place, removes dropped files, writes the
        // prompt page (only when its bytes change) and rewrites the marker. Before the first file
        // moves in under a name the old marker does not list, the marker is rewritten to list the
        // old names and those new ones (new names with their new sources, old names as they
        // were), so that a commit ended at any step (an error, or a killed process) leaves no file
        // the next publication does not know to remove. Each step's error ends the commit; files
        // moved until then stay moved. A target or removal that would leave the export folder is
        // refused (513).
        void commit() const;
        // Removes the staging folder with everything in it. Never fails.
        void discard() const noexcept;
    };

    static constexpr const char* markerName = "export-location.json";
    // The recording in a session folder, and its copy in an export folder.
    static constexpr const char* sessionMovieName = "walkthrough.mp4";
    static constexpr const char* exportedMovieName = "Recording.mp4";
    // The prompt page of an export folder.
    static constexpr const char* promptPageName = "Prompt.html";
    static constexpr std::int64_t currentFormatVersion = 2;
    // The number of names tried for one export folder ("name", "name (2)", ... "name (10000)").
    static constexpr int maximumAttempts = 10000;

    // prepareRoot defaults to creating the folder with its missing parents; currentTimeZone
    // defaults to the machine's zone at each allocation. notice() starts empty.
    SessionExports(Path preferredRoot, Path fallbackRoot, CanDeleteRoot canDeleteRoot,
        PrepareRoot prepareRoot = {}, CurrentTimeZone currentTimeZone = {});

    [[nodiscard]] const Path& preferredRoot() const { return m_preferredRoot; }
    void setPreferredRoot(Path root) { m_preferredRoot = std::move(root); }
    [[nodiscard]] const Path& fallbackRoot() const { return m_fallbackRoot; }
    // Empty after the preferred root passed its write check; the fallback message after a switch.
    [[nodiscard]] const std::string& notice() const { return m_notice; }

    // Checks that the preferred root can be written; when not, switches to the fallback root.
    // Throws the preferred root's error when both roots are the same folder, the fallback root's
    // error when that one fails too; nothing changes then.
    void validateSaveRoot();

    // Makes the export folder of a new session and writes its marker (no files yet). A session
    // folder that already has a marker keeps it unchanged (a marker that cannot be read throws).
    void create(const Session& session, const Path& internalDirectory);

    // Removes the session's export folder with everything in it; the marker stays. Nothing to do
    // without a marker or when the folder is already gone. Throws CocoaError 257 and removes
    // nothing when canDeleteRoot refuses, when the folder is not a folder directly inside one of
    // the roots, or when its identity differs from the marker's.
    void delete_(const Path& internalDirectory);

    // Moves the export to a new, empty folder under the fallback root when its folder has become
    // unusable (missing, or not writable), or always with `force`. Returns true when it moved. An
    // export under the fallback root, a folder that is a symbolic link or not the marker's, and
    // (unless forced) a folder outside both roots are left alone (false). The old folder is never
    // touched by the move; the next publication fills the new one.
    bool relocateUnavailablePublication(const Session& session, const Path& internalDirectory, bool force);

    // The export folder named by the marker, or the session folder itself when there is no
    // readable marker. Never fails; whether the folder exists is not checked.
    [[nodiscard]] Path directory(const Path& internalDirectory) const;

    // "Recording.mp4" when the session has an export folder, otherwise "walkthrough.mp4".
    [[nodiscard]] std::string movieName(const Session& session, const Path& internalDirectory) const;

    // The session with its capture file names pointing at the published images of the export
    // folder ("Screenshots/00_05.jpg"); unchanged without a readable marker. Never fails.
    [[nodiscard]] Session publicSession(const Session& session, const Path& internalDirectory) const;

    // Exported image names for times in seconds, in order: folder + "/" + "mm_ss" + suffix +
    // ".jpg", the suffix "-2", "-3", ... for repeats of a stamp. Never fails.
    [[nodiscard]] static std::vector<std::string> imageNames(
        const std::vector<double>& times, const std::string& folder);

    // The export folder name of a recording started at `date`: "yyyy-MM-dd h.mm a" in the given
    // zone, with ASCII digits and "AM"/"PM" whatever the user's locale.
    [[nodiscard]] static std::string folderName(platform::Date date, const platform::TimeZone& timeZone);

    // The identity of a folder: "device:inode", followed by ":seconds.nanoseconds" of its birth
    // time where the file system keeps one. Throws CocoaError 257 for an item that is not a
    // folder, is a symbolic link or is reached through one; the file system's error when the
    // item cannot be read.
    [[nodiscard]] static std::string identity(const Path& folder);

    // Publishes a session completely, in one call: prepares with scope full and every stage
    // ready, commits and discards. Nothing happens without a marker.
    void publish(const Session& session, const Path& internalDirectory);

    // The first phase of a publication; nothing when the session folder has no marker. Throws the
    // marker's read or decoding error, the export folder's identity error, CocoaError 513 when the
    // folder was replaced, 257 for a source outside the session folder, 259/512 for an image that
    // cannot be read/encoded, platform::CancellationError when `isCancelled` says so, and the file
    // system's errors; the staging folder is removed again on every failure after it was made.
    // Changes nothing in the export folder except for making missing subfolders and the staging
    // folder. Touches no instance state; may run on any thread.
    [[nodiscard]] static std::optional<Publication> prepare(const Session& session,
        const Path& internalDirectory, const CancellationCheck& isCancelled, Scope scope,
        const Output::Preparation& preparation);

    // Asked with the name of a file an atomic write could have been writing in a session folder
    // (see removeLeftovers): true when that file is written on the main thread.
    using IsMainThreadFile = std::function<bool(std::string_view)>;

    // Removes what killed operations left directly inside the session's export folder (only while
    // its identity equals the marker's) and directly inside the session folder: staging folders
    // of publications not in progress in this process, write-check probes, and temporaries of
    // atomic writes of the marker, "Prompt.html" and the session-folder files that
    // `isMainThreadFile` accepts. Only real folders (staging) and plain files of exactly these
    // names: links are never followed nor removed, and every other name stays. Never fails. For
    // the main thread, where those files are written, so that no write of them is in progress.
    static void removeLeftovers(const Path& internalDirectory, const IsMainThreadFile& isMainThreadFile) noexcept;

private:
    // The published names of the session's captures, in capture order.
    [[nodiscard]] static std::vector<std::string> screenshotNames(const Session& session);
    // A JPEG source is copied byte for byte; a PNG is decoded and written as JPEG at 0.92.
    static void writeJPEG(const Path& source, const Path& target);

    // Runs prepareRoot on the folder, then writes and removes a probe file in it.
    void probe(const Path& folder) const;
    // Makes a new, empty export folder under the root.
    [[nodiscard]] Path allocate(const Path& root, platform::Date createdAt) const;
    // Writes a fresh marker for a newly made export folder; removes the folder again when the
    // marker cannot be made.
    static void adopt(const Path& folder, const Path& internalDirectory);
    void switchToFallbackRoot();
    // Whether the folder, links resolved, is directly inside the preferred or the fallback root.
    [[nodiscard]] bool isDirectlyInsideARoot(const Path& folder) const;
    [[nodiscard]] std::string fallbackMessage() const;

    static void write(const Location& location, const Path& internalDirectory);

    Path m_preferredRoot;
    Path m_fallbackRoot;
    std::string m_notice;
    CanDeleteRoot m_canDeleteRoot;
    PrepareRoot m_prepareRoot;
    CurrentTimeZone m_currentTimeZone;
};

// The marker's JSON form: "path", "identity" and "files" required, "formatVersion" optional. A
// "files" name that could lead out of the export folder (empty, absolute, with an empty, "." or
// ".." component, or a NUL) fails decoding with JsonError dataCorrupted, since publication writes
// and removes files by these names.
[[nodiscard]] platform::Json toJSON(const SessionExports::Location& location);
void fromJSON(const platform::Json& json, SessionExports::Location& location);

} // namespace orvek
