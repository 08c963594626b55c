/*
 * Keeps a stack of before and after capture lists for each session and steps back through it one
 * edit at a time. Undo reloads the session from the store and replaces only its capture list, so
 * the other fields keep their stored values. An undone edit is dropped, not kept for a redo.
 */
#include "CaptureCore/Session/CaptureUndoHistory.h"

#include "CaptureCore/Session/SessionStore.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"

#include <string>
#include <vector>

namespace orvek {

namespace files = platform::files;
using platform::CocoaError;
using platform::UUID;

namespace {

// The canonical encoding on which equality of capture lists is decided.
std::string encoded(const std::vector<Capture>& captures)
{
    return platform::writeJson(platform::encodeJson(captures));
}

// Whether every capture's image, links resolved, exists inside the session folder.
bool imagesAvailable(const std::vector<Capture>& captures, const std::filesystem::path& sessionFolder)
{
    std::filesystem::path folder = files::resolvingSymlinksInPath(sessionFolder);
    // The closing slash keeps sibling folders out: for the folder /a/s1, the file /a/s10/x.png
    // starts with "/a/s1" but not with "/a/s1/".
    std::string prefix = folder.string() + "/";
    for (const Capture& capture : captures) {
        // An absolute filename would replace the folder in this join, so the prefix test runs on
        // the joined and resolved path.
        std::filesystem::path file = files::resolvingSymlinksInPath(folder / capture.filename);
        if (!file.string().starts_with(prefix) || !files::fileExists(file)) {
            return false;
        }
    }
    return true;
}

} // namespace

CaptureUndoHistory::UndoError::UndoError(Case errorCase)
    : Error(description(errorCase))
    , errorCase(errorCase)
{
}

std::string CaptureUndoHistory::UndoError::description(Case errorCase)
{
    switch (errorCase) {
    case Case::changed:
        return "The session's frames changed since this edit. The newer frames were kept.";
    }
    return {};
}

bool CaptureUndoHistory::canUndo(const UUID& id) const
{
    auto entries = m_entries.find(id);
    return entries != m_entries.end() && !entries->second.empty();
}

void CaptureUndoHistory::record(const Session& before, const Session& after)
{
    if (before.id != after.id) {
        return;
    }
    // An edit that changed nothing is not an undo step.
    if (encoded(before.captures) == encoded(after.captures)) {
        return;
    }
    // Reached only after both encodings succeeded, so a throw there leaves no empty list behind.
    auto& entries = m_entries[before.id];
    entries.push_back(Entry { before.captures, after.captures });
    if (entries.size() > limit) {
        entries.pop_front();
    }
}

std::optional<Session> CaptureUndoHistory::undo(const UUID& id, SessionStore& store)
{
    if (!canUndo(id)) {
        return std::nullopt;
    }
    auto& entries = m_entries.at(id);
    // This reference points into the map's own list: erasing the session or popping the entry ends
    // it, so it must not be read after either.
    const Entry& entry = entries.back();

    std::optional<Session> session = store.load(id);
    if (!session) {
        m_entries.erase(id);
        throw CocoaError(CocoaError::Code::fileNoSuchFile);
    }
    // With edits A to B and then B to C, the first undo stores B, which is the older edit's after
    // list, so the next undo passes here too.
    if (encoded(session->captures) != encoded(entry.after)) {
        m_entries.erase(id);
        throw UndoError(UndoError::Case::changed);
    }
    if (!imagesAvailable(entry.before, store.directory(id))) {
        throw CocoaError(CocoaError::Code::fileReadNoSuchFile);
    }

    session->captures = entry.before;
    store.save(*session);
    // Popped only once the save has returned, so a save that throws leaves the edit in place for
    // another try.
    entries.pop_back();
    if (entries.empty()) {
        m_entries.erase(id);
    }
    return session;
}

void CaptureUndoHistory::retainExisting(SessionStore& store)
{
    std::erase_if(m_entries, [&](const auto& item) { return !store.contains(item.first); });
}

void CaptureUndoHistory::discard(const UUID& id)
{
    m_entries.erase(id);
}

void CaptureUndoHistory::retain(const std::set<UUID>& ids)
{
    // An empty set clears the whole history.
    std::erase_if(m_entries, [&](const auto& item) { return !ids.contains(item.first); });
}

} // namespace orvek
