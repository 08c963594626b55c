// The bundled program's developer render of the main window: no display, a PNG, status 0.

#include "BundledProgram.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using orvek::testing::BundledProgram;
namespace fs = std::filesystem;

namespace {

// The width and height of a PNG file's header chunk (none for anything else).
std::optional<std::pair<std::uint32_t, std::uint32_t>> snapshotPngSize(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), {});
    static const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    if (bytes.size() < 24 || !std::equal(std::begin(signature), std::end(signature), bytes.begin())
        || std::string(bytes.begin() + 12, bytes.begin() + 16) != "IHDR") {
        return std::nullopt;
    }
    auto number = [&bytes](std::size_t at) {
        return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8
            | std::uint32_t(bytes[at + 3]);
    };
    return std::pair { number(16), number(20) };
}

} // namespace

TEST(OrvekNativeSnapshotTest, RendersTheMainWindowWithoutADisplayAndExitsWithZero)
{
    for (const bool light : { false, true }) {
        SCOPED_TRACE(light ? "light" : "dark");
        orvek::testing::TemporaryDirectory home;
        const auto output = home.path() / "out.png";
        std::vector<std::string> arguments { "--snapshot", output.string() };
        if (light) {
            arguments.push_back("--snapshot-light");
        }
        BundledProgram program(home.path(), arguments);
        EXPECT_EQ(program.wait().status, 0);
        auto size = snapshotPngSize(output);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->first, 2240U);
        EXPECT_EQ(size->second, 1600U);
    }
}

// A path that cannot be written: nothing is written and the status is still 0.
TEST(OrvekNativeSnapshotTest, AnUnwritablePathStillEndsWithZero)
{
    orvek::testing::TemporaryDirectory home;
    const auto output = home.path() / "missing" / "out.png";
    BundledProgram program(home.path(), { "--snapshot", output.string() });
    EXPECT_EQ(program.wait().status, 0);
    EXPECT_FALSE(fs::exists(output));
}
