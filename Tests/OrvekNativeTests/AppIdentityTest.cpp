#include "OrvekNative/Shell/AppIdentity.h"
#include "OrvekNative/Shell/LocalError.h"

#include <gtest/gtest.h>

using namespace orvek;
using orvek::platform::Bundle;
using orvek::platform::Json;

TEST(AppIdentityTest, ProfileIsTheInfoKeyOrPackaged)
{
    struct Case {
        Json info;
        std::string profile;
    };
    const Case cases[] = {
        { Json::object(), "packaged" },
        { Json { { "OrvekProfile", "development" } }, "development" },
        { Json { { "OrvekProfile", "beta" } }, "beta" },
        { Json { { "OrvekProfile", 1 } }, "packaged" },
    };
    for (const auto& c : cases) {
        auto identity = AppIdentity::from(Bundle("/opt/Orvek.app", c.info));
        EXPECT_EQ(identity.profile, c.profile) << c.info.dump();
        EXPECT_EQ(identity.isDevelopment(), c.profile == "development");
    }
}

TEST(LocalErrorTest, DescriptionIsTheMessage)
{
    LocalError error("No display is available to capture.");
    EXPECT_STREQ(error.what(), "No display is available to capture.");
    EXPECT_EQ(error.message(), "No display is available to capture.");
}
