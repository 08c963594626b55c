#include "PrivateApplicationSupport.h"

#include "TestSupport/TemporaryDirectory.h"

#include <cstdlib>

namespace orvek::testing {

const std::filesystem::path& privateApplicationSupport()
{
    static const TemporaryDirectory folder;
    static const std::filesystem::path root = [] {
        auto path = folder.path() / "support";
        std::filesystem::create_directories(path);
        ::setenv("ORVEK_APP_SUPPORT_PATH", path.c_str(), 1);
        return path;
    }();
    return root;
}

namespace {

// Set while the executable starts, before gtest runs any test.
[[maybe_unused]] const bool privateApplicationSupportSet = !privateApplicationSupport().empty();

} // namespace

} // namespace orvek::testing
