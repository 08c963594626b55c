#pragma once

// The screenshots of a stored session as pasteboard items, so that pasting them elsewhere yields
// the images themselves.
//
// items() reads every capture image of the session from `directory`, in the session's capture
// order, and makes one item per capture with three types: the image as PNG, the same bitmap as
// an uncompressed TIFF, and the file's absolute "file://" URL (percent-encoded, as a URI list).
// All or nothing: the first capture that cannot be read ends it with the file system's error
// (CocoaError), the first that does not decode (or exceeds the decoder's pixel limit) with
// LocalError "An included screenshot is unreadable."; no list is returned then. No captures give
// an empty list. Nothing is written to a pasteboard here.
//
// Every image is held decoded and encoded twice in memory until the list is returned. Stateless;
// any thread (the app model calls it on the main loop).

#include "CaptureCore/Session/Session.h"
#include "Platform/Pasteboard/Pasteboard.h"

#include <filesystem>
#include <vector>

namespace orvek {

struct ClipboardExport {
    static constexpr const char* unreadableMessage = "An included screenshot is unreadable.";

    // The session as published and the folder that holds its image files.
    [[nodiscard]] static std::vector<platform::PasteboardItem> items(
        const Session& session, const std::filesystem::path& directory);
};

} // namespace orvek
