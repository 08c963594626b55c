// Opening a web engine module: a clear error for a path that holds no such module. The WebKitGTK
// module itself shows a page in WebKitSurfaceTest.

#include "Platform/Web/WebEngineModule.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <dlfcn.h>
#include <fstream>

using namespace orvek::platform::web;

TEST(WebEngineModuleErrorTest, APathWithoutTheModuleIsRefusedNamingIt)
{
    orvek::testing::TemporaryDirectory folder;
    std::ofstream(folder.path() / "text.so") << "not a shared object";
    // A real shared object without the entry points: the one that holds cos().
    Dl_info mathLibrary {};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&std::cos)), &mathLibrary), 0);
    const std::vector<std::filesystem::path> paths { folder.path() / "missing.so", folder.path() / "text.so",
        mathLibrary.dli_fname };
    for (const auto& path : paths) {
        try {
            (void)WebEngineModule::open(path);
            ADD_FAILURE() << path << " was opened";
        } catch (const WebEngineModuleError& error) {
            EXPECT_STREQ(error.what(), "The web view module could not be loaded.");
            EXPECT_EQ(error.path, path);
            EXPECT_FALSE(error.detail.empty()) << path;
        }
    }
}

TEST(WebEngineModuleErrorTest, TheBundledModuleLiesInTheBundlesFrameworks)
{
    EXPECT_EQ(WebEngineModule::bundledWebKit("/opt/Orvek.app"), "/opt/Orvek.app/Contents/Frameworks/libOrvekWebKit.so");
}
