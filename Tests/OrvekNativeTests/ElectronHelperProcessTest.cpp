// The Electron back end as the shell sees it: the bundled program with "--electron-helper".

#include "BundledProgram.h"
#include "Platform/Bundle/BundleIdentifier.h"
#include "Platform/Json/Json.h"
#include "Platform/Preferences/Preferences.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace orvek;
using orvek::testing::BundledProgram;
using platform::Json;
namespace fs = std::filesystem;

namespace {

Json parsed(const std::optional<std::string>& line)
{
    EXPECT_TRUE(line);
    return line ? platform::parseJson(*line) : Json();
}

// Reads lines up to and including "ready" and the snapshot after it.
void expectStart(BundledProgram& program)
{
    auto ready = parsed(program.readLine());
    while (ready.value("event", "") == "analytics") {
        ready = parsed(program.readLine());
    }
    ASSERT_EQ(ready.value("event", ""), "ready");
    EXPECT_EQ(ready["value"]["protocolVersion"], 1);
    const auto& identity = ready["value"]["identity"];
    EXPECT_EQ(identity.size(), 7u);
    for (const char* key : { "bundleIdentifier", "bundlePath", "displayName", "profile", "permissionExecutable",
             "permissionDragBundle", "applicationSupportName" }) {
        EXPECT_TRUE(identity.contains(key) && identity[key].is_string()) << key;
    }
    EXPECT_EQ(parsed(program.readLine()).value("event", ""), "snapshot");
}

} // namespace

TEST(ElectronHelperProcessTest, StartsWithReadyAndASnapshotAndEndsAtTheEndOfInput)
{
    orvek::testing::TemporaryDirectory home;
    BundledProgram program(home.path(), { "--electron-helper" });
    expectStart(program);
    ASSERT_TRUE(program.write("{\"id\":4,\"method\":\"noSuchMethod\"}\n{\"id\":5,\"method\":\"unterminated\"}"));
    program.closeInput();
    auto lines = program.readAllLines();
    // Only the terminated request is answered; every line on standard output is one JSON object.
    std::vector<std::string> kinds;
    for (const auto& line : lines) {
        auto object = platform::parseJson(line);
        ASSERT_TRUE(object.is_object()) << line;
        if (object.contains("id")) {
            EXPECT_EQ(line, R"({"error":"Unknown native operation.","id":4})");
            kinds.push_back("reply");
        } else if (object["event"] != "snapshot") {
            kinds.push_back(object["event"].get<std::string>());
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string> { "reply", "shutdownComplete" }));
    EXPECT_EQ(lines.back(), R"({"event":"shutdownComplete","value":{}})");
    EXPECT_EQ(program.wait().status, 0);
}

TEST(ElectronHelperProcessTest, TooMuchInputWithoutALineFeedShutsDownUnanswered)
{
    orvek::testing::TemporaryDirectory home;
    BundledProgram program(home.path(), { "--electron-helper" });
    expectStart(program);
    std::string flood = "{\"id\":7,\"method\":\"noSuchMethod\",\"value\":\"";
    flood.append(1'048'577 - flood.size(), 'x');
    program.write(flood); // may fail part-way once the program stops reading
    for (const auto& line : program.readAllLines()) {
        EXPECT_FALSE(platform::parseJson(line).contains("id")) << line;
    }
    EXPECT_EQ(program.wait().status, 0);
}

TEST(ElectronHelperProcessTest, StorageThatCannotBePreparedGivesOneStartupFailure)
{
    orvek::testing::TemporaryDirectory home;
    // The storage root's parent is a plain file.
    fs::create_directories(home.path() / "data");
    std::ofstream(home.path() / "data" / "Orvek") << "not a folder";
    BundledProgram program(home.path(), { "--electron-helper" });
    EXPECT_EQ(program.readAllLines(),
        std::vector<std::string> { R"({"event":"startupFailure","value":{"reason":"storage"}})" });
    EXPECT_EQ(program.wait().status, 1);
}

TEST(ElectronHelperProcessTest, AShellThatStopsReadingEndsTheProcessInOrder)
{
    orvek::testing::TemporaryDirectory home;
    BundledProgram program(home.path(), { "--electron-helper" });
    expectStart(program);
    program.closeOutput();
    // The next line (a reply, then the snapshot timer's) fails to write and starts the shutdown.
    program.write("{\"id\":1,\"method\":\"noSuchMethod\"}\n");
    auto ending = program.wait();
    EXPECT_EQ(ending.signal, 0);
    EXPECT_EQ(ending.status, 0);
}

TEST(ElectronHelperProcessTest, AFreshInstallLeavesTheFirstLaunchPending)
{
    orvek::testing::TemporaryDirectory home;
    const auto preferences = home.path() / "config" / "Orvek" / "Preferences";
    const auto domain = platform::builtInBundleIdentifier().value_or("Orvek");
    auto run = [&home] {
        BundledProgram program(home.path(), { "--electron-helper" });
        expectStart(program);
        program.closeInput();
        program.readAllLines();
        EXPECT_EQ(program.wait().status, 0);
    };
    run();
    auto stored = platform::FilePreferences::readDomain(preferences, domain);
    EXPECT_EQ(stored.value("orvek.analytics.firstLaunchPending", Json()), Json(true)) << stored.dump();

    // The storage exists now: a later start is no first launch.
    fs::remove(platform::FilePreferences::fileOf(preferences, domain));
    run();
    stored = platform::FilePreferences::readDomain(preferences, domain);
    EXPECT_FALSE(stored.contains("orvek.analytics.firstLaunchPending")) << stored.dump();
}
