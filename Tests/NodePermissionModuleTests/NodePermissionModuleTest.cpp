#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>

namespace {

// Loaded outside Node, with lazy binding: the Node-API functions the module calls stay unresolved
// until a method runs, so the entry points can be read on their own.
TEST(NodePermissionModuleTest, DeclaresNodeApiVersionEight)
{
    void* module = ::dlopen(ORVEK_NODE_PERMISSION_MODULE, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto version = reinterpret_cast<std::int32_t (*)()>(::dlsym(module, "node_api_module_get_api_version_v1"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 8);
    EXPECT_NE(::dlsym(module, "napi_register_module_v1"), nullptr);
    ::dlclose(module);
}

} // namespace
