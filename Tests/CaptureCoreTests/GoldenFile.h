#pragma once

// Compares a text with a golden file in Fixtures/ byte for byte. Run the tests with
// ORVEK_UPDATE_GOLDENS=1 to write the current texts instead (then review the diff).

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace orvek::testing {

inline void expectMatchesGolden(const std::string& actual, const std::string& name)
{
    const std::string path = std::string(ORVEK_FIXTURES_DIR) + "/" + name;
    if (const char* update = std::getenv("ORVEK_UPDATE_GOLDENS"); update && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << "missing golden file " << path;
    std::stringstream expected;
    expected << file.rdbuf();
    EXPECT_EQ(actual, expected.str()) << "differs from " << path;
}

} // namespace orvek::testing
