#pragma once

// An application bundle: a bundle-shaped install tree, as the product is laid out on disk.
//
//   Orvek.app/
//     Contents/Info.plist          the info dictionary (a binary property list)
//     Contents/MacOS/OrvekNative   the executable
//     Contents/Resources/...       resources, looked up by name and extension
//
// open() reads the info dictionary once; a Bundle is an immutable value afterwards, safe to copy
// and to read from any thread. The info dictionary holds values of any property-list kind as Json
// (strings, numbers, booleans, dates, data, arrays, dictionaries; see PropertyList.h).
//
// The main bundle is the bundle that holds the running executable (the folder three levels above
// it when it runs from "<bundle>/Contents/MacOS/"). A program that does not run from a bundle gets
// a bundle at the executable's folder with an empty info dictionary and the identifier fixed at
// build time (BundleIdentifier.h). Tests replace the main bundle with setMainBundle().

#include "Platform/Core/Error.h"
#include "Platform/Json/Json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::platform {

class BundleError : public Error {
public:
    enum class Kind {
        notFound, // no folder at the path
        damagedInfo, // Info.plist exists but is not a binary property list with a dictionary, or too large
    };

    BundleError(Kind kind, std::filesystem::path path, std::string detail = {});

    Kind kind;
    std::filesystem::path path; // for the log
    std::string detail; // for the log

    static std::string description(Kind kind);
};

class Bundle {
public:
    // The largest Info.plist read; a larger one is refused as damaged.
    static constexpr std::uintmax_t maximumInfoSize = 4 * 1024 * 1024;

    // Opens the bundle at a folder. A missing Contents/Info.plist gives an empty info dictionary.
    // Throws BundleError (notFound, damagedInfo); a file that cannot be read is damagedInfo.
    [[nodiscard]] static Bundle open(const std::filesystem::path& bundleURL);

    // A bundle with the given info dictionary (an object), for bundles the program builds itself.
    Bundle(std::filesystem::path bundleURL, Json infoDictionary);

    // The bundle's folder, as given to open().
    const std::filesystem::path& bundleURL() const { return m_bundleURL; }
    // "<bundle>/Contents/Resources".
    std::filesystem::path resourceURL() const;
    // The folder that holds the bundle's resources, when it exists: resourceURL() for a bundle
    // tree, else the "Resources" folder beside a loose executable ("<bundle>/Resources"); nothing
    // when neither is a folder.
    [[nodiscard]] std::optional<std::filesystem::path> resourceFolder() const;
    // The info dictionary (always an object).
    const Json& infoDictionary() const { return m_info; }
    // The value of one info key, or nothing when the key is absent.
    [[nodiscard]] std::optional<Json> object(std::string_view infoKey) const;
    // The text of one info key, or nothing when it is absent or not a string.
    [[nodiscard]] std::optional<std::string> string(std::string_view infoKey) const;
    // The info key "CFBundleIdentifier" when it is a string.
    [[nodiscard]] std::optional<std::string> bundleIdentifier() const;

    // The resource file "<name>.<extension>" (just "<name>" for an empty extension) directly in the
    // resource folder, or inside its sub-folder `subdirectory` ("Renderer", "Models/en"); nothing
    // when no such regular file exists. A name or sub-folder that would leave the resource folder
    // (a ".." component, a leading "/") finds nothing.
    [[nodiscard]] std::optional<std::filesystem::path> url(std::string_view name, std::string_view extension,
        std::string_view subdirectory = {}) const;

    // The main bundle (see the header comment), or the one a test set.
    [[nodiscard]] static Bundle main();
    // Replaces the main bundle for the rest of the process; nothing puts back the running one
    // (it is looked up again on the next main()). For tests.
    static void setMainBundle(std::optional<Bundle> bundle);

private:
    std::filesystem::path m_bundleURL;
    Json m_info;
    std::optional<std::string> m_fallbackIdentifier;
};

} // namespace orvek::platform
