// The permission store file (written by any process of the user, and by hand for checks).
#include "FuzzCheck.h"

#include "Platform/Permissions/PermissionStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvek::platform;
    const auto defaults = PermissionStoreContents::grantedDefaults();
    auto contents = decodePermissionStore(orvek::fuzz::text(data, size), defaults);
    if (!contents)
        return 0;
    orvek::fuzz::check(contents->records.size() == allStoredPermissions.size(), "every kind has a record");
    // What was read is written back and reads the same.
    auto again = decodePermissionStore(writeJson(toJSON(*contents)), defaults);
    orvek::fuzz::check(again && *again == *contents, "a decoded store survives a round trip");
    return 0;
}
