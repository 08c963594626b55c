#pragma once

// Which mode the program runs in, decided from its launch arguments before anything else happens.
//
// The arguments are the whole command line as the operating system passes it, the executable
// path at index 0 included; a switch matches only an argument equal to it. Precedence follows
// the start-up order: the permission snapshot, then the permission verification, then the
// Electron back end ("--electron-helper" anywhere), then the window application. The two
// permission switches take the argument after their first occurrence (a kind word, a report
// path); a permission switch given as the last argument has no value and is ignored. In the
// window application the argument after the first "--snapshot" is the path of the PNG render of
// the main window; "--snapshot" as the last argument names none.
// A pure value.

#include <optional>
#include <string>
#include <vector>

namespace orvek {

struct LaunchMode {
    enum class Kind {
        permissionSnapshot,
        permissionVerification,
        electronBackEnd,
        windowApplication,
    };

    Kind kind = Kind::windowApplication;
    // Window application only: the path after the first "--snapshot", when one follows it.
    std::optional<std::string> snapshotPath;
    // The permission modes only: the argument after the first "--permission-snapshot" (the kind
    // word) or "--verify-permissions" (the report path).
    std::optional<std::string> permissionValue;

    [[nodiscard]] static LaunchMode choose(const std::vector<std::string>& arguments);

    bool operator==(const LaunchMode&) const = default;
};

} // namespace orvek
