// The workspace's URL check (URLs the web front end asks the desktop to open).
#include "FuzzCheck.h"
#include "Platform/Workspace/WorkspaceDesktop.h"

#include <algorithm>

namespace {

// Runs the desktop's URL opening with a spawner that records command lines instead of starting
// processes, then holds the result against that record and isOpenable. A refused URL must leave
// the record empty; an accepted one must have started a single command.
class FuzzRecordingSpawner final : public orvek::platform::WorkspaceDesktop::Spawner {
public:
    bool spawn(const std::vector<std::string>& arguments) override
    {
        calls.push_back(arguments);
        return true;
    }
    std::vector<std::vector<std::string>> calls;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvek;
    std::string url(fuzz::text(data, size));
    // Kept here as well as passed on, so that the recorded calls can be read after openURL.
    auto spawner = std::make_shared<FuzzRecordingSpawner>();
    platform::WorkspaceDesktop workspace(spawner, "unix:path=/nonexistent");
    bool opened = workspace.openURL(url);
    fuzz::check(opened == platform::WorkspaceDesktop::isOpenable(url), "openURL passes on exactly the openable URLs");
    if (!opened) {
        fuzz::check(spawner->calls.empty(), "a refused URL starts nothing");
        return 0;
    }
    fuzz::check(spawner->calls.size() == 1 && spawner->calls[0] == std::vector<std::string> { "xdg-open", url },
        "an accepted URL is one argument of xdg-open, unchanged");
    // Where char is signed, a byte such as 0xC3 would be -61 and count as a control character
    // without the cast.
    fuzz::check(std::none_of(url.begin(), url.end(), [](char c) { return (unsigned char)c <= 0x20 || c == 0x7F; }),
        "no spaces or control characters");
    std::string lower;
    for (char c : url.substr(0, 8)) {
        lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    fuzz::check(lower.starts_with("https://") || lower.starts_with("mailto:") || lower.starts_with("file://"),
        "only https, mailto and file URLs");
    return 0;
}
