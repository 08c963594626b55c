/*
 * Checks the X11 clipboard back end from both sides, as owner of an offer and as reader of another
 * client's. The fixture gives its tests a fresh X server, the pasteboard under test and a separate
 * observer connection. What the pasteboard offers is fetched by xclip processes or raw Xlib
 * requests, and foreign copies come from xclip as well. Waits go through the event queue with a
 * time limit, and they discard events that do not match, so a test has to wait for events in the
 * order they arrive. The last test needs no server and covers a missing display.
 */
#include "Platform/Pasteboard/PasteboardX11.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

extern char** environ;

using namespace orvek::platform;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Lengths are in bytes, not characters: "Grüße" in UTF-8 gives 7, as ü and ß take two each.
Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// `count` bytes that start like a PNG file and go on with noise (nothing reads them as an image).
Bytes fakePng(std::size_t count, unsigned seed)
{
    // The count must be at least 8, because the signature is copied over the front whatever the
    // size.
    Bytes bytes(count);
    // The same seed gives the same bytes on each run, and different seeds give images that a
    // comparison can tell apart.
    std::mt19937 noise(seed);
    for (auto& byte : bytes) {
        byte = std::uint8_t(noise());
    }
    const std::uint8_t signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    std::copy(std::begin(signature), std::end(signature), bytes.begin());
    return bytes;
}

// Runs a program (searched in PATH) with `input` on its standard input; its standard output is
// returned when asked for (else /dev/null: xclip -i leaves a child behind that keeps it open).
struct ProgramRun {
    // The raw waitpid status, which is 0 only for a normal exit with code 0. It stays -1 when the
    // program could not be started, so a check against 0 fails then too.
    int status = -1;
    Bytes output;
};

ProgramRun runProgram(const std::vector<std::string>& arguments, const std::string& input, bool captureOutput)
{
    int in[2];
    int out[2] = { -1, -1 };
    // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 lose
    // the flag and stay open. If the child inherited the write end of its own input, it would
    // never see the end of that input.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    if (captureOutput) {
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (captureOutput) {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The result is an error number (0 for success), not -1 with errno set. The argument pointers
    // borrow from `arguments`, which outlives the call.
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    // The parent's copy of the write end has to go, or the read loop below would never reach end
    // of file.
    if (captureOutput) {
        ::close(out[1]);
    }
    ProgramRun run;
    if (spawned == 0) {
        // All input is written before any output is read. Callers either send text or capture
        // output, not both, so the two pipes cannot block each other.
        EXPECT_EQ(::write(in[1], input.data(), input.size()), ssize_t(input.size()));
    }
    ::close(in[1]);
    if (captureOutput) {
        std::uint8_t buffer[65536];
        ssize_t count;
        // Reads until end of file, since a pipe hands over a large image in many pieces. An
        // interrupted read is repeated; another error ends the loop with what has arrived so far.
        while ((count = ::read(out[0], buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR)) {
            if (count > 0) {
                run.output.insert(run.output.end(), buffer, buffer + count);
            }
        }
        ::close(out[0]);
    }
    if (spawned == 0) {
        while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
        }
    }
    return run;
}

// The next event of `display` that `wanted` accepts (a test that gets none within 10 s fails
// instead of hanging).
std::optional<XEvent> nextEventOf(Display* display, const std::function<bool(const XEvent&)>& wanted)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // XPending also flushes queued requests, so a caller need not flush after
        // XConvertSelection. Events that `wanted` rejects are dropped, not put back.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (wanted(event)) {
                return event;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "no such event";
            return std::nullopt;
        }
        // Sleeps until the connection has data, at most 100 ms at a time, so the deadline is
        // checked even when the server stays silent.
        pollfd fd { ConnectionNumber(display), POLLIN, 0 };
        ::poll(&fd, 1, 100);
    }
}

// A property of `window` as longs (format 32) or bytes (format 8), deleted after the read.
std::vector<long> longProperty(Display* display, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 4-byte units, so up to 4 MiB are read. The server deletes the property
    // only when the read reaches its end.
    XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after, &data);
    std::vector<long> values;
    if (data && format == 32) {
        // Xlib hands out format 32 items as C longs, which are 8 bytes wide on 64-bit Linux, so
        // they cannot be read as 32-bit integers.
        values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    }
    if (data) {
        XFree(data);
    }
    return values;
}

// A missing property and one of another format both give an empty string.
std::string textProperty(Display* display, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after, &data);
    std::string text;
    if (data && format == 8) {
        text.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) {
        XFree(data);
    }
    return text;
}

class PasteboardX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<orvek::testing::XvfbServer>(640, 480);
        pasteboard = PasteboardX11::create(server->display());
        // A fatal failure here skips the test body but not TearDown, which is why that checks
        // `observer` before closing it.
        ASSERT_NE(pasteboard, nullptr);
        observer = XOpenDisplay(server->display().c_str());
        ASSERT_NE(observer, nullptr);
        clipboard = XInternAtom(observer, "CLIPBOARD", False);
        int errorBase = 0;
        ASSERT_TRUE(XFixesQueryExtension(observer, &fixesEventBase, &errorBase));
        int major = 0, minor = 0;
        XFixesQueryVersion(observer, &major, &minor);
        observerWindow = XCreateSimpleWindow(observer, DefaultRootWindow(observer), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(observer, observerWindow, PropertyChangeMask);
        XFixesSelectSelectionInput(observer, observerWindow, clipboard, XFixesSetSelectionOwnerNotifyMask);
        // Waits until the server has handled the event selections, so that no owner change made by
        // the test is missed.
        XSync(observer, False);
    }

    void TearDown() override
    {
        // The pasteboard and the observer are closed while their server still runs; the
        // pasteboard's handover at exit needs a live connection.
        pasteboard.reset();
        if (observer) {
            XCloseDisplay(observer);
        }
        server.reset();
    }

    // What another client reads from the clipboard with xclip.
    Bytes xclipOutput(const std::string& target)
    {
        // The test's thread blocks here until xclip has its answer, so the pasteboard must serve
        // requests without any call from this thread.
        auto run = runProgram({ "xclip", "-display", server->display(), "-selection", "clipboard", "-o", "-t", target }, "", true);
        EXPECT_EQ(run.status, 0) << target;
        return run.output;
    }

    // Another process copies `text` with xclip; returns once the server has made it the owner.
    void xclipCopies(const std::string& text)
    {
        // The round trip brings in all events the server has already sent. Dropping them keeps an
        // earlier owner change, such as one by our own pasteboard, from ending the wait below too
        // soon.
        XSync(observer, False);
        while (XPending(observer) > 0) {
            XEvent stale;
            XNextEvent(observer, &stale);
        }
        auto run = runProgram({ "xclip", "-display", server->display(), "-selection", "clipboard", "-i" }, text, false);
        ASSERT_EQ(run.status, 0);
        // xclip's background child sends the request after its parent ended: its owner change
        // shows that the server has made it.
        nextEvent([&](const XEvent& event) { return event.type == fixesEventBase + XFixesSelectionNotify; });
    }

    std::optional<XEvent> nextEvent(const std::function<bool(const XEvent&)>& wanted) { return nextEventOf(observer, wanted); }

    // A server timestamp from the observer connection.
    Time observerTime()
    {
        Atom property = XInternAtom(observer, "_TEST_TIME", False);
        // Appending zero bytes leaves the value as it is but still raises a PropertyNotify, which
        // carries the server's time.
        XChangeProperty(observer, observerWindow, property, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
        auto event = nextEvent([&](const XEvent& event) {
            return event.type == PropertyNotify && event.xproperty.atom == property;
        });
        return event ? event->xproperty.time : CurrentTime;
    }

    std::unique_ptr<orvek::testing::XvfbServer> server;
    std::shared_ptr<PasteboardX11> pasteboard;
    Display* observer = nullptr;
    Window observerWindow = None;
    Atom clipboard = None;
    int fixesEventBase = 0;
};

// The TIFF part may be plain text, as the tests compare bytes and decode nothing.
PasteboardItem imageItem(const Bytes& png, const std::string& tiff, const std::string& url)
{
    return { { Pasteboard::pngType, png }, { Pasteboard::tiffType, bytesOf(tiff) }, { Pasteboard::uriListType, bytesOf(url) } };
}

} // namespace

// Another process reads our offer through xclip: every type it is given, byte for byte.
TEST_F(PasteboardX11Test, OtherClientsReadTheOffer)
{
    auto firstPng = fakePng(3000, 1);
    auto secondPng = fakePng(2000, 2);
    struct Case {
        const char* name;
        std::vector<PasteboardItem> items;
        std::vector<std::pair<std::string, Bytes>> served;
    } cases[] = {
        { "text", { Pasteboard::textItem("Grüße, 世界 ✓") },
            { { "UTF8_STRING", bytesOf("Grüße, 世界 ✓") }, { "text/plain;charset=utf-8", bytesOf("Grüße, 世界 ✓") } } },
        // X11 holds one offer: the first item's images and every item's file URL, in order.
        { "two screenshots",
            { imageItem(firstPng, "TIFF one", "file:///tmp/a%20b.png"), imageItem(secondPng, "TIFF two", "file:///tmp/c.png\r\n") },
            { { "image/png", firstPng }, { "image/tiff", bytesOf("TIFF one") },
                { "text/uri-list", bytesOf("file:///tmp/a%20b.png\r\nfile:///tmp/c.png\r\n") } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pasteboard->clearContents();
        for (const auto& item : c.items) {
            ASSERT_TRUE(pasteboard->writeItem(item));
        }
        // The first URL is written without a line end and the second with "\r\n"; the expected
        // list ends each with exactly one.
        for (const auto& [target, bytes] : c.served) {
            EXPECT_EQ(xclipOutput(target), bytes) << target;
        }
        // Reading our own offer gives the items as written: the second image, which other clients
        // cannot get, is there, and the URLs keep their own line ends.
        EXPECT_EQ(pasteboard->items(), c.items) << "our own offer reads back whole";
    }
}

TEST_F(PasteboardX11Test, LargeImageArrivesThroughIncr)
{
    auto png = fakePng(5 * 1024 * 1024, 3);
    pasteboard->clearContents();
    ASSERT_TRUE(pasteboard->writeItem({ { Pasteboard::pngType, png } }));

    // A request of our own shows the transfer's kind: INCR, with the size as its value.
    Atom pngAtom = XInternAtom(observer, "image/png", False);
    Atom property = XInternAtom(observer, "_TEST_PNG", False);
    XConvertSelection(observer, clipboard, pngAtom, property, observerWindow, CurrentTime);
    auto notify = nextEvent([](const XEvent& event) { return event.type == SelectionNotify; });
    ASSERT_TRUE(notify);
    // A property of None would mean that the owner refused the request.
    ASSERT_EQ(notify->xselection.property, property);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads without deleting: under INCR, the requestor's deletion of the property tells the owner
    // to send the first chunk.
    XGetWindowProperty(observer, observerWindow, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data);
    EXPECT_EQ(type, XInternAtom(observer, "INCR", False));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::size_t(reinterpret_cast<long*>(data)[0]), png.size());
    XFree(data);

    // The observer's transfer is still waiting for its first chunk, so this also shows that one
    // stalled requestor does not hold up another.
    EXPECT_EQ(xclipOutput("image/png"), png) << "every chunk, in order";
}

// Another client's copy raises the change count; our clear does, our writes do not.
TEST_F(PasteboardX11Test, ChangeCountFollowsClearsAndOtherClients)
{
    auto start = pasteboard->changeCount();
    EXPECT_EQ(pasteboard->clearContents(), start + 1);
    ASSERT_TRUE(pasteboard->setString("ours"));
    ASSERT_TRUE(pasteboard->setString("more of ours"));
    EXPECT_EQ(pasteboard->changeCount(), start + 1) << "taking the selection is no change";

    xclipCopies("theirs");
    EXPECT_EQ(pasteboard->changeCount(), start + 2);
    EXPECT_EQ(pasteboard->string(), "theirs");
    EXPECT_EQ(pasteboard->items(), std::vector { Pasteboard::textItem("theirs") });

    // Each copy of another client is one change.
    xclipCopies("theirs again");
    EXPECT_EQ(pasteboard->changeCount(), start + 3);
    EXPECT_EQ(pasteboard->string(), "theirs again");
}

// A copy made by another client after our clear wins: our write is refused and their text stays.
TEST_F(PasteboardX11Test, RefusedWriteKeepsTheOtherClientsText)
{
    xclipCopies("before");
    auto saved = pasteboard->items();
    ASSERT_EQ(saved, std::vector { Pasteboard::textItem("before") });

    pasteboard->clearContents();
    EXPECT_EQ(pasteboard->string(), "before") << "a clear takes nothing away";
    // The other client's copy must carry a later server time than our clear.
    auto afterClear = observerTime();
    // Server time counts milliseconds, so several round trips can return the same value. Only a
    // strictly later one rules out a tie between the clear and the copy that follows.
    while (observerTime() <= afterClear) {
    }
    xclipCopies("copied meanwhile");
    // An X server ignores a request for a selection whose timestamp is earlier than the current
    // owner's, which lets the later copy win.
    EXPECT_FALSE(pasteboard->setString("ours"));
    EXPECT_EQ(pasteboard->string(), "copied meanwhile");
    EXPECT_EQ(xclipOutput("UTF8_STRING"), bytesOf("copied meanwhile"));

    // A later clear starts anew: the saved contents come back.
    pasteboard->clearContents();
    for (const auto& item : saved) {
        EXPECT_TRUE(pasteboard->writeItem(item));
    }
    EXPECT_EQ(xclipOutput("UTF8_STRING"), bytesOf("before"));
}

TEST_F(PasteboardX11Test, ItemWithoutAnOfferableTypeIsRefused)
{
    pasteboard->clearContents();
    EXPECT_FALSE(pasteboard->writeItem({ { "application/x-private", bytesOf("?") } }));
    // The server is new for this test, so an owner here could only come from the refused write.
    EXPECT_EQ(XGetSelectionOwner(observer, clipboard), None) << "nothing was taken";
}

// A clipboard manager of the test's own, asked to save the offer at exit, takes it with MULTIPLE
// (as GNOME's does): the text arrives, the type we do not offer is refused in its pair.
TEST_F(PasteboardX11Test, OfferIsHandedToTheClipboardManagerAtExit)
{
    Display* manager = XOpenDisplay(server->display().c_str());
    ASSERT_NE(manager, nullptr);
    Window managerWindow = XCreateSimpleWindow(manager, DefaultRootWindow(manager), 0, 0, 1, 1, 0, 0, 0);
    auto atom = [&](const char* name) { return XInternAtom(manager, name, False); };
    XSetSelectionOwner(manager, atom("CLIPBOARD_MANAGER"), managerWindow, CurrentTime);
    // The server must know the manager as owner before the pasteboard looks for one.
    XSync(manager, False);
    ASSERT_TRUE(pasteboard->setString("kept after exit"));

    std::string saved;
    std::vector<long> answeredPairs;
    // Until the join, only this thread uses the `manager` connection and the two results; the main
    // thread reads them afterwards.
    std::thread managerThread([&] {
        auto request = nextEventOf(manager, [&](const XEvent& event) {
            return event.type == SelectionRequest && event.xselectionrequest.target == atom("SAVE_TARGETS");
        });
        if (!request) {
            return;
        }
        long pairs[] = { long(atom("UTF8_STRING")), long(atom("_SAVED_TEXT")), long(atom("image/png")), long(atom("_SAVED_PNG")) };
        XChangeProperty(manager, managerWindow, atom("_PAIRS"), atom("ATOM_PAIR"), 32, PropModeReplace,
            reinterpret_cast<unsigned char*>(pairs), 4);
        // For MULTIPLE the owner reads target and property pairs from the named property, answers
        // each one, and writes None into a pair it cannot serve.
        XConvertSelection(manager, atom("CLIPBOARD"), atom("MULTIPLE"), atom("_PAIRS"), managerWindow, CurrentTime);
        if (nextEventOf(manager, [](const XEvent& event) { return event.type == SelectionNotify; })) {
            answeredPairs = longProperty(manager, managerWindow, atom("_PAIRS"));
            saved = textProperty(manager, managerWindow, atom("_SAVED_TEXT"));
        }
        // The reply repeats the request's fields so that the requestor can match it. It goes out
        // after the data is fetched, and also when the fetch failed.
        XSelectionEvent reply {};
        reply.type = SelectionNotify;
        reply.requestor = request->xselectionrequest.requestor;
        reply.selection = request->xselectionrequest.selection;
        reply.target = request->xselectionrequest.target;
        reply.property = request->xselectionrequest.property;
        reply.time = request->xselectionrequest.time;
        XSendEvent(manager, reply.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(manager);
    });
    // The save request is sent during this reset, and the manager's own request must be served
    // before the connection closes, so the manager needs a thread of its own.
    pasteboard.reset();
    managerThread.join();
    EXPECT_EQ(saved, "kept after exit");
    EXPECT_EQ(answeredPairs, (std::vector<long> { long(atom("UTF8_STRING")), long(atom("_SAVED_TEXT")), long(atom("image/png")), None }));
    XCloseDisplay(manager);
}

TEST(PasteboardX11OpenTest, WithoutDisplayEveryWriteIsRefused)
{
    // Copied into a string, because the pointer from getenv may not outlive the change to the
    // environment.
    std::optional<std::string> display;
    if (const char* value = std::getenv("DISPLAY")) {
        display = value;
    }
    ::unsetenv("DISPLAY");
    EXPECT_EQ(PasteboardX11::create(), nullptr);
    auto pasteboard = generalPasteboard();
    // Restored before the checks, so that a failing one cannot leave later tests without their
    // display.
    if (display) {
        ::setenv("DISPLAY", display->c_str(), 1);
    }
    auto count = pasteboard->changeCount();
    // A clear counts as a change even with no server behind it.
    EXPECT_EQ(pasteboard->clearContents(), count + 1);
    EXPECT_FALSE(pasteboard->setString("text"));
    EXPECT_FALSE(pasteboard->writeItem(Pasteboard::textItem("text")));
    EXPECT_TRUE(pasteboard->items().empty());
    // No text is reported as an absent value, not as an empty string.
    EXPECT_EQ(pasteboard->string(), std::nullopt);
}
