#include "Platform/Workspace/WorkspaceDesktop.h"
#include "TestSupport/DBusDaemon.h"
#include "TestSupport/RecordingSpawner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <gio/gio.h>

using namespace orvek::platform;
using orvek::testing::RecordingSpawner;

namespace {

// A file manager of the test's own on the bus: it owns org.freedesktop.FileManager1 and records
// the URIs of every ShowItems call. Its connection dispatches on a thread of its own.
class FakeFileManager {
public:
    // Returns once the bus name is owned, so a test may reveal a file straight away; throws if
    // connecting, registering or owning the name failed.
    explicit FakeFileManager(std::string address)
    {
        // Shared with the thread, because the constructor can wake and return while `set_value` is
        // still finishing; a promise local to the constructor could be destroyed under it.
        auto ready = std::make_shared<std::promise<bool>>();
        auto started = ready->get_future();
        m_thread = std::thread([this, address = std::move(address), ready] { run(address, *ready); });
        if (!started.get()) {
            // After a false answer `run` skips its loop and ends, so this join returns. Throwing
            // with the thread still joinable would terminate the process.
            m_thread.join();
            throw std::runtime_error("the fake file manager did not start");
        }
    }
    ~FakeFileManager()
    {
        // The manager's thread owns the context, so the quit is queued there instead of running
        // here. It therefore still works if that thread has reported ready but not yet entered its
        // loop: the first iterations pick it up.
        g_main_context_invoke(m_context, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
            m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    std::vector<std::string> shown()
    {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    void run(const std::string& address, std::promise<bool>& ready)
    {
        // Must come before the object is registered: GDBus delivers the method calls on the
        // context that is the thread's default at registration. Otherwise they would go to the
        // global default context, which no loop here runs.
        g_main_context_push_thread_default(m_context);
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml("<node><interface name='org.freedesktop.FileManager1'>"
                                                           "<method name='ShowItems'><arg type='as' direction='in'/>"
                                                           "<arg type='s' direction='in'/></method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable table = { handleCall, nullptr, nullptr, {} };
        bool owned = false;
        if (connection
            && g_dbus_connection_register_object(
                connection, "/org/freedesktop/FileManager1", node->interfaces[0], &table, this, nullptr, nullptr)) {
            // 4: do not queue; the answer 1 means that we are the primary owner.
            GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply) {
                guint32 result = 0;
                g_variant_get(reply, "(u)", &result);
                // If another connection already holds the name, the bus answers 3 and `owned`
                // stays false.
                owned = result == 1;
                g_variant_unref(reply);
            }
        }
        g_clear_error(&error);
        // Reported only after the object is registered and the name requested; a call that arrives
        // before the loop starts waits in the context.
        ready.set_value(owned);
        if (owned) {
            g_main_loop_run(m_loop);
        }
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_dbus_node_info_unref(node);
        // Whatever the closed connection still queued on our context is handled before it goes.
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
    }

    static void handleCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        if (g_strcmp0(method, "ShowItems") == 0) {
            GVariantIter* uris = nullptr;
            const gchar* startupIdentifier = nullptr;
            // `&s` borrows the strings from the message, so only the iterator is freed;
            // `push_back` copies each URI, which outlives the call.
            g_variant_get(parameters, "(as&s)", &uris, &startupIdentifier);
            const gchar* uri = nullptr;
            auto* manager = static_cast<FakeFileManager*>(self);
            std::lock_guard lock(manager->m_mutex);
            while (g_variant_iter_next(uris, "&s", &uri)) {
                manager->m_shown.push_back(uri);
            }
            g_variant_iter_free(uris);
        }
        // Sent after the URIs are stored, so a caller that waited for the reply finds them in
        // `shown()`. Null is the empty reply, as ShowItems returns nothing.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Declared before `m_loop`, which is built from it.
    GMainContext* m_context = g_main_context_new();
    GMainLoop* m_loop = g_main_loop_new(m_context, FALSE);
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_shown;
};

class WorkspaceDesktopDBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(folder / "Session One");
        std::ofstream(file) << "jpeg";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    orvek::testing::DBusDaemon bus;
    // The process id keeps test processes running at the same time out of each other's folders.
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("workspace-dbus-" + std::to_string(::getpid()));
    // The spaces in both names make the test cover percent-encoding: "capture 1.jpg" must reach
    // the manager as "capture%201.jpg".
    std::filesystem::path file = folder / "Session One" / "capture 1.jpg";
    std::shared_ptr<RecordingSpawner> spawner = std::make_shared<RecordingSpawner>();
};

} // namespace

TEST_F(WorkspaceDesktopDBusTest, RevealAsksTheFileManagerToShowTheFile)
{
    FakeFileManager manager(bus.address());
    WorkspaceDesktop workspace(spawner, bus.address());
    EXPECT_TRUE(workspace.reveal(file));
    EXPECT_EQ(manager.shown(), std::vector<std::string> { "file://" + folder.string() + "/Session%20One/capture%201.jpg" });
    EXPECT_TRUE(spawner->calls.empty()) << "no folder opened beside it";
}

// Nobody owns the file manager's name on this bus, so the reveal falls back to one `xdg-open` of
// the folder holding the file, and still reports success.
TEST_F(WorkspaceDesktopDBusTest, RevealWithoutAFileManagerOpensTheParentFolder)
{
    WorkspaceDesktop workspace(spawner, bus.address());
    EXPECT_TRUE(workspace.reveal(file));
    EXPECT_EQ(spawner->calls, (RecordingSpawner::Calls { { "xdg-open", (folder / "Session One").string() } }));
}
