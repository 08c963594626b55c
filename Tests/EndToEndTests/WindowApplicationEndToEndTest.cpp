// The window application as a new user meets it, from outside: OrvekNative started without
// arguments on a private X server with a window manager and a tray, a private PulseAudio with a
// USB pipe microphone and a fresh home. Every step goes through real pointer and key input (XTest)
// at a control's place read off the screen's pixels, and every check looks at the pixels, the files
// the program leaves, the clipboard or its exit.
//
// The development front end gives each page's one main action a solid accent face, a running
// recording's stop button a red one and each listed session a row face of its own, so a control
// is found on the screen as a user's eye finds it.
//
// Nothing the program shows is clicked away unread: an alert's text is read off the screen, and
// the only one expected is the notice that no AI endpoint is set; any other fails the test. Every
// session recorded must be stored as "ready". Each step waits for what it checks (the tray's menu
// open, the stop taken, the review drawn), makes a click again that opened nothing, and gives up
// with a message within a bound.

// The test framework before the X headers, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include "EndToEndMachine.h"
#include "OrvekNativeTests/BundledProgram.h"
#include "Platform/PropertyList/PropertyList.h"
#include "Platform/TextRecognition/TextRecognizer.h"
#include "UserDesktop.h"

#include <X11/keysym.h>
#include <sqlite3.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using namespace orvek::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t accentFace = 0x2f6fde;
constexpr std::uint32_t pageBackground = 0x1e1e20;
constexpr std::uint32_t bannerFace = 0xffe08a;
constexpr std::uint32_t sessionRowFace = 0x34343c;
constexpr std::uint32_t stopFace = 0xc62828;
// A screenshot's block in the review's timeline.
constexpr std::uint32_t screenshotBlockFace = 0x2c3a30;
// The scenery shown during the recordings; the second one's green is found again in its keyframes.
constexpr std::uint32_t sceneryRed = 0xd03030;
constexpr std::uint32_t sceneryBlue = 0x3050d0;
constexpr std::uint32_t sceneryGreen = 0x30b050;

// The window application with its standard output and error read as they come (a program whose
// pipe fills stops); its error text kept for the checks.
class WindowProgram {
public:
    explicit WindowProgram(EndToEndMachine& machine)
        : m_program(machine.home(), {}, BundledProgram::bundle(), environment(machine))
    {
        m_errors = std::thread([this] {
            for (;;) {
                try {
                    auto line = m_program.readErrorLine();
                    if (!line)
                        return;
                    std::lock_guard lock(m_mutex);
                    m_errorText += *line + "\n";
                } catch (const std::runtime_error&) {
                    // Quiet for a while; the program still runs.
                }
            }
        });
        m_output = std::thread([this] {
            for (;;) {
                try {
                    if (!m_program.readLine())
                        return;
                } catch (const std::runtime_error&) {
                }
            }
        });
    }
    ~WindowProgram()
    {
        if (m_program.pid() > 0) {
            m_program.signal(SIGKILL);
            m_program.wait();
        }
        m_errors.join();
        m_output.join();
    }

    std::string errorText()
    {
        std::lock_guard lock(m_mutex);
        return m_errorText;
    }
    pid_t pid() const { return m_program.pid(); }
    // Whether the program has ended; then its exit status (-1 for a signal). A program that ended
    // is a zombie until it is waited for, so the wait never blocks.
    std::optional<int> ended()
    {
        if (m_status)
            return m_status;
        std::ifstream stat("/proc/" + std::to_string(m_program.pid()) + "/stat");
        std::string text;
        std::getline(stat, text);
        auto close = text.rfind(')');
        if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z')
            return std::nullopt;
        m_status = m_program.wait().status;
        return m_status;
    }

private:
    // Under AddressSanitizer the program's leak check stays off: at the end of a process that
    // hosts WebKit, LeakSanitizer's own tracer dies (signal 11) and the exit status becomes 1.
    // Every other sanitizer report still fails the program.
    static std::vector<std::string> environment(const EndToEndMachine& machine)
    {
        auto entries = machine.environment();
        std::string options = "detect_leaks=0";
        if (const char* given = std::getenv("ASAN_OPTIONS"); given && *given)
            options = std::string(given) + ":" + options;
        entries.push_back("ASAN_OPTIONS=" + options);
        return entries;
    }

    BundledProgram m_program;
    std::thread m_errors;
    std::thread m_output;
    std::mutex m_mutex;
    std::string m_errorText;
    std::optional<int> m_status;
};

// The screen as it is now, kept as a PNG file in the test's working folder for the reader of a
// failure; the sentence that names it.
std::string keepScreen(UserDesktop& desktop, const std::string& name)
{
    const auto picture = desktop.picture();
    orvek::platform::images::Image image;
    image.width = std::uint32_t(picture.width());
    image.height = std::uint32_t(picture.height());
    image.pixels.reserve(std::size_t(image.width) * image.height * 4);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            auto pixel = picture.at(x, y);
            image.pixels.insert(image.pixels.end(),
                { std::uint8_t(pixel.red), std::uint8_t(pixel.green), std::uint8_t(pixel.blue), std::uint8_t(255) });
        }
    const auto path = fs::absolute("WindowApplicationEndToEndTest-" + name + ".png");
    auto encoded = orvek::platform::images::encodePNG(image);
    std::ofstream file(path, std::ios::binary);
    if (!encoded || !file.write(reinterpret_cast<const char*>(encoded->data()), std::streamsize(encoded->size())))
        return "\n(the screen could not be kept)";
    return "\nthe screen then: " + path.string();
}

// The files of a session's folder, for a failure's message.
std::string folderListing(const EndToEndMachine& machine, const std::string& id)
{
    std::string listing = "\nthe session's folder holds:";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(machine.sessionFolder(id), error))
        listing += " " + entry.path().filename().string();
    // How many screenshots the recording logged, and how many the processing kept.
    const auto lines = [&](const fs::path& path, const std::string& marker) {
        std::ifstream file(path);
        std::size_t count = 0;
        for (std::string line; std::getline(file, line);)
            count += line.find(marker) != std::string::npos;
        return std::to_string(count);
    };
    listing += "\nframes logged: " + lines(machine.sessionFolder(id) / "frames.jsonl", "\"file\"")
        + ", keyframes kept: " + lines(machine.sessionFolder(id) / "keyframes.json", "\"file\"");
    return listing;
}

// A stored session whose processing has finished: its keyframes written and its marker gone.
bool processed(const EndToEndMachine& machine, const std::string& id)
{
    const auto folder = machine.sessionFolder(id);
    return fs::exists(folder / "keyframes.json") && !fs::exists(folder / "processing.json");
}

// Starts a recording with `start`, waits until the session exists, narrates through `during`
// and stops it with `stop`; the new session's identifier, or nothing when none began.
std::string recordNarrated(const EndToEndMachine& machine, UserDesktop& desktop, std::unique_ptr<narration::MicrophoneFeeder>& feeder,
    const std::function<void()>& start, const std::function<void()>& during, const std::function<void()>& stop)
{
    const auto before = machine.sessionFolders();
    start();
    if (!UserDesktop::waitFor([&] { return machine.sessionFolders().size() > before.size(); }, 120s))
        return {};
    feeder->begin();
    std::string id;
    for (const auto& name : machine.sessionFolders())
        if (!before.contains(name))
            id = name;
    // The folder comes before the recording goes live (the microphone starts, the start cue plays):
    // what the user does counts from the first frame on, which the frame log shows.
    std::error_code error;
    const auto frameLog = machine.sessionFolder(id) / "frames.jsonl";
    if (!UserDesktop::waitFor([&] { return fs::file_size(frameLog, error) > 0 && !error; }, 120s))
        return {};
    during();
    EXPECT_FALSE(feeder->finished()) << "the narration ended before the stop";
    stop();
    // The stop is taken once the session is marked for processing (or already processed).
    const auto folder = machine.sessionFolder(id);
    if (!UserDesktop::waitFor(
            [&] { return fs::exists(folder / "processing.json") || fs::exists(folder / "keyframes.json"); }, 300s)) {
        ADD_FAILURE() << "the recording " << id << " was not stopped" << folderListing(machine, id)
                      << keepScreen(desktop, "not-stopped");
        return {};
    }
    return id;
}

// The state and notice of a stored session, read from the program's index; nothing when the
// index does not hold it.
struct StoredSession {
    std::string state;
    std::string notice;
};

std::optional<StoredSession> storedSession(const EndToEndMachine& machine, const std::string& id)
{
    const auto database = machine.applicationSupport() / "Sessions" / "sessions.sqlite";
    sqlite3* handle = nullptr;
    std::optional<std::vector<std::uint8_t>> payload;
    if (sqlite3_open_v2(database.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle, "SELECT payload FROM session_details WHERE id = ?", -1, &statement, nullptr)
            == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, id.c_str(), int(id.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW) {
                auto bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 0));
                payload.emplace(bytes, bytes + sqlite3_column_bytes(statement, 0));
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(handle);
    if (!payload)
        return std::nullopt;
    auto record = orvek::platform::readBinaryPropertyList(*payload);
    return StoredSession { record.value("state", std::string()), record.value("notice", std::string()) };
}

// The text of a region of the screen, lower case, with everything but letters left out.
std::string letters(const ScreenPicture& picture, const ScreenBox& box)
{
    static auto recognizer = orvek::platform::TesseractTextRecognizer::create();
    orvek::platform::images::Image image;
    const int left = std::max(box.left, 0), top = std::max(box.top, 0);
    const int right = std::min(box.right, picture.width()), bottom = std::min(box.bottom, picture.height());
    if (right <= left || bottom <= top)
        return {};
    image.width = std::uint32_t(right - left);
    image.height = std::uint32_t(bottom - top);
    image.pixels.reserve(std::size_t(image.width) * image.height * 4);
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            auto pixel = picture.at(x, y);
            image.pixels.insert(image.pixels.end(),
                { std::uint8_t(pixel.red), std::uint8_t(pixel.green), std::uint8_t(pixel.blue), std::uint8_t(255) });
        }
    std::string text;
    for (const auto& line : recognizer->recognize(image))
        for (const auto& symbol : line.symbols)
            for (char c : symbol.text)
                if (std::isalpha(static_cast<unsigned char>(c)))
                    text += char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Opens the tray icon's menu and chooses its item at `index` with the keyboard, as a user who
// clicked the icon; whether the item was chosen. A click that opened no menu (a tooltip may show
// instead) is made again, and a menu that stays open after the choice is closed and opened again.
bool chooseTrayItem(UserDesktop& desktop, int index)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::vector<ScreenBox> icons;
        if (!UserDesktop::waitFor([&] { return (icons = desktop.trayIcons()).size() == 1; }, 30s))
            return false;
        desktop.click(icons.front());
        if (!UserDesktop::waitFor([&] { return !desktop.openMenus().empty(); }, 20s))
            continue;
        for (int step = 0; step <= index; ++step)
            desktop.chord({ XK_Down });
        desktop.chord({ XK_Return });
        if (UserDesktop::waitFor([&] { return desktop.openMenus().empty(); }, 20s))
            return true;
        desktop.chord({ XK_Escape });
        UserDesktop::waitFor([&] { return desktop.openMenus().empty(); }, 20s);
    }
    return false;
}

// The alerts of the application (other windows titled "Orvek", over the main one): each is read,
// and the expected one, the notice that no AI endpoint is set, is answered with its one button,
// which spans its bottom edge. The text of the first alert that is anything else, which is left
// open; nothing when there is none. An alert whose text is not drawn yet is read again later.
// The notice is known by its other words: the text engine reads "AI" in the dialog's font as "Al".
std::optional<std::string> answerAlerts(UserDesktop& desktop, const ScreenBox& mainWindow)
{
    auto alerts = desktop.windowsTitled("Orvek");
    std::erase_if(alerts, [&](const ScreenBox& alert) { return alert == mainWindow || alert.width() >= mainWindow.width(); });
    if (alerts.empty())
        return std::nullopt;
    const auto picture = desktop.picture();
    for (const auto& alert : alerts) {
        const auto text = letters(picture, alert);
        if (text.size() < 12)
            continue;
        if (text.find("unavailablerightnow") == std::string::npos || text.find("screenshotsyoucaptured") == std::string::npos)
            return text;
        desktop.click(alert.centreX(), alert.bottom - 16);
    }
    return std::nullopt;
}

// The review toolbar's back arrow: the light glyph right of the sidebar toggle in the title strip.
std::optional<ScreenBox> backArrow(const ScreenPicture& picture, const ScreenBox& window)
{
    ScreenBox glyph { window.right, window.bottom, window.left, window.top, 0 };
    for (int y = window.top; y < window.top + 30; ++y)
        for (int x = window.left + 112; x < window.left + 160; ++x) {
            auto pixel = picture.at(x, y);
            if (pixel.red > 80 && pixel.green > 80 && pixel.blue > 80)
                glyph = { std::min(glyph.left, x), std::min(glyph.top, y), std::max(glyph.right, x + 1), std::max(glyph.bottom, y + 1),
                    glyph.pixels + 1 };
        }
    if (glyph.pixels < 10)
        return std::nullopt;
    return glyph;
}

// Whether the main window shows the session list: a listed session's row, if any.
std::optional<ScreenBox> listedSession(const ScreenPicture& picture)
{
    return picture.firstFilled(exactly(sessionRowFace), 2000);
}

// From a session's review back to the session list, answering the expected alert on the way and
// making a back click again that an alert swallowed.
void backToList(UserDesktop& desktop, const ScreenBox& window)
{
    std::optional<std::string> unexpected;
    ASSERT_TRUE(UserDesktop::waitFor(
        [&] {
            if ((unexpected = answerAlerts(desktop, window)))
                return true;
            auto picture = desktop.picture();
            if (listedSession(picture))
                return true;
            if (auto back = backArrow(picture, window))
                desktop.click(*back);
            return false;
        },
        180s))
        << "no way back to the session list" << keepScreen(desktop, "no-list");
    ASSERT_FALSE(unexpected) << "an unexpected alert: " << *unexpected << keepScreen(desktop, "alert");
}

// From a session's review back to the list, then the first listed session chosen and the review
// moved to its first screenshot. A click on the row that opened nothing is made again.
void selectNewestSession(UserDesktop& desktop, const ScreenBox& window)
{
    std::optional<ScreenBox> block;
    bool reviewShown = false;
    for (int attempt = 0; attempt < 5 && !block; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(backToList(desktop, window));
        auto row = listedSession(desktop.picture());
        if (!row)
            continue;
        desktop.click(*row);
        // The review opens at the recording's start; the screenshot's block in its timeline shows
        // it. The list gone without a block yet: the review is being drawn.
        UserDesktop::waitFor(
            [&] {
                auto picture = desktop.picture();
                block = picture.firstFilled(exactly(screenshotBlockFace), 1000);
                reviewShown = reviewShown || !listedSession(picture);
                return block || reviewShown;
            },
            30s);
        if (reviewShown && !block)
            block = desktop.waitForRegion(exactly(screenshotBlockFace), 1000, 120s);
        if (reviewShown)
            break;
    }
    ASSERT_TRUE(reviewShown) << "a click on the listed session opened no review" << keepScreen(desktop, "no-review");
    ASSERT_TRUE(block) << "the review's timeline shows no screenshot" << keepScreen(desktop, "no-screenshot");
    desktop.click(*block);
}

// The stored session `id` is "ready", as every recording of this test must end.
void expectReady(const EndToEndMachine& machine, const std::string& id)
{
    auto stored = storedSession(machine, id);
    ASSERT_TRUE(stored) << "the index does not hold the session " << id;
    EXPECT_EQ(stored->state, "ready") << "the session " << id << " is stored with the notice \"" << stored->notice << "\"";
}

} // namespace

TEST(WindowApplicationEndToEndTest, ANewUserRecordsFromTheWindowReviewsAndQuits)
{
    EndToEndMachine machine;
    UserDesktop desktop(machine.display());
    Scenery scenery(machine.display());
    auto feeder = machine.feed(narration::spokenScript(machine.home()));
    WindowProgram program(machine);
    const auto diagnostics = [&] { return "\nstandard error:\n" + program.errorText(); };
    const auto accent = exactly(accentFace);
    constexpr long buttonPixels = 400;

    // The consent page, then the permission page, then the main view: each shows its own main
    // action, found where the page drew it.
    auto accept = desktop.waitForRegion(accent, buttonPixels, 300s);
    ASSERT_TRUE(accept) << "no consent page" << diagnostics();
    desktop.click(*accept);
    auto proceed = desktop.waitForRegion(accent, buttonPixels, 120s, [&](const ScreenBox& box) { return !(box == *accept); });
    ASSERT_TRUE(proceed) << "no permission page after Accept" << diagnostics();
    desktop.click(*proceed);
    auto start = desktop.waitForRegion(accent, buttonPixels, 120s,
        [&](const ScreenBox& box) { return !(box == *proceed) && !(box == *accept); });
    ASSERT_TRUE(start) << "no session list after Continue" << diagnostics();

    // The main view: the session list beside the sidebar, nothing of it cut off.
    auto windows = desktop.windowsTitled("Orvek");
    ASSERT_EQ(windows.size(), 1u);
    auto window = std::optional<ScreenBox>(windows.front());
    ASSERT_TRUE(window) << "no window titled Orvek";
    {
        auto picture = desktop.picture();
        std::optional<ScreenBox> page;
        for (const auto& box : picture.regions(exactly(pageBackground), 10000))
            if (!page || box.pixels > page->pixels)
                page = box;
        ASSERT_TRUE(page) << "the session list draws no page";
        auto banner = picture.firstFilled(exactly(bannerFace), 200);
        ASSERT_TRUE(banner) << "the session list's label is not shown";
        // The sidebar (180 points) lies left of the list; the list keeps its own margin.
        EXPECT_GE(page->left - window->left, 150) << "no room for the sidebar";
        // The sidebar's rows ("Sessions", "Settings") are drawn there: light text left of the list.
        long sidebarText = 0;
        for (int y = window->top + 40; y < window->bottom; ++y)
            for (int x = window->left + 8; x < page->left - 8; ++x)
                if (auto pixel = picture.at(x, y); pixel.red > 150 && pixel.green > 150 && pixel.blue > 150)
                    ++sidebarText;
        EXPECT_GE(sidebarText, 50) << "the sidebar is not shown";
        EXPECT_GE(banner->left - page->left, 10) << "the session list is cut at its left edge";
        EXPECT_LE(page->right, window->right);
        EXPECT_GE(window->right - page->right, 0);
        EXPECT_LE(window->right - page->right, 4) << "an empty strip right of the session list";
        EXPECT_GT(start->left, page->left);
    }

    // Two short taps of Option, as a hand makes them, and the capture they make is stored. Each tap
    // is timed by when its key events reached the program, so a main thread held up by a
    // screenshot or a drawing (a second and more in the sanitizer build on a busy machine) does not
    // split the pair into two single taps: one double tap is enough.
    const auto storedCaptures = [&] {
        std::size_t count = 0;
        std::error_code error;
        for (fs::recursive_directory_iterator entry(machine.applicationSupport() / "Sessions", error), end;
             !error && entry != end; entry.increment(error))
            count += entry->path().filename().string().starts_with("capture-");
        return count;
    };
    bool shortcutCaptured = true;
    const auto captureShortcut = [&] {
        const auto before = storedCaptures();
        shortcutCaptured = true;
        desktop.doubleTap(XK_Alt_L);
        shortcutCaptured = UserDesktop::waitFor([&] { return storedCaptures() > before; }, 20s);
    };
    // The pointer rests where the user looks before the click.
    const auto clickAt = [&](int x, int y) {
        scenery.move(x, y);
        std::this_thread::sleep_for(300ms);
        scenery.click(x, y);
    };

    // The first recording: started on the page (the window then gives the screen to the
    // recording), narrated while windows come and go and the user works in a terminal, stopped
    // with the tray's "Stop & copy".
    bool trayStopped = false;
    std::optional<PrivateServer> terminal;
    bool typed = false;
    auto first = recordNarrated(machine, desktop, feeder, [&] { desktop.click(*start); }, [&] {
        std::this_thread::sleep_for(2s);
        auto red = scenery.show(0, 0, 1920, 1080, sceneryRed);
        std::this_thread::sleep_for(1s);
        // Clicks and the capture shortcut (a double tap of Option) make captures of the screen.
        clickAt(500, 400);
        clickAt(1300, 600);
        captureShortcut();
        std::this_thread::sleep_for(2s);
        scenery.hide(red);
        // A terminal opened, clicked into and typed in.
        terminal.emplace(desktopProgram(machine.display(), "xterm -title OrvekWalkthroughTerminal -geometry 80x20+300+200"));
        std::vector<ScreenBox> terminals;
        if (UserDesktop::waitFor([&] { return !(terminals = desktop.windowsTitled("OrvekWalkthroughTerminal")).empty(); }, 60s)) {
            clickAt(terminals.front().centreX(), terminals.front().centreY());
            desktop.type("ls -l");
            desktop.chord({ XK_Return });
            typed = true;
        }
        std::this_thread::sleep_for(2s);
        auto blue = scenery.show(200, 150, 1500, 800, sceneryBlue);
        std::this_thread::sleep_for(3s);
        scenery.hide(blue);
        std::this_thread::sleep_for(1s);
    }, [&] { trayStopped = chooseTrayItem(desktop, 0); });
    ASSERT_FALSE(first.empty()) << "the page's button started no recording" << diagnostics();
    EXPECT_TRUE(shortcutCaptured) << "the capture shortcut stored no capture" << folderListing(machine, first) << diagnostics();
    EXPECT_TRUE(typed) << "the terminal did not open";
    ASSERT_TRUE(trayStopped) << "the tray holds no Orvek icon, or its menu did not open" << keepScreen(desktop, "tray");
    ASSERT_TRUE(UserDesktop::waitFor([&] { return processed(machine, first); }, 600s))
        << "the recording was not stopped and processed" << diagnostics();
    terminal.reset();
    expectReady(machine, first);
    // "Stop & copy" leaves the session's prompt on the clipboard.
    ASSERT_TRUE(UserDesktop::waitFor(
        [&] {
            auto text = machine.clipboard();
            return text && text->find("with Orvek") != std::string::npos;
        },
        120s))
        << "the clipboard holds no prompt: " << machine.clipboard().value_or("(nothing)");
    // The window comes back with the session's review; back to the list, the session is listed;
    // selected, its review shows its keyframes, the red screen among them.
    const auto insideWindow = [&](const ScreenBox& box) {
        return box.left >= window->left && box.right <= window->right && box.top >= window->top && box.bottom <= window->bottom;
    };
    ASSERT_NO_FATAL_FAILURE(selectNewestSession(desktop, *window)) << folderListing(machine, first);
    EXPECT_TRUE(desktop.waitForRegion(near(sceneryRed, 40), 400, 120s, insideWindow, false))
        << "the review shows no keyframe of the red screen" << diagnostics();

    // A second recording, started and stopped with the global shortcut (Control+Shift+C).
    feeder.reset();
    feeder = machine.feed(narration::spokenScript(machine.home()));
    const auto shortcut = [&] { desktop.chord({ XK_Control_L, XK_Shift_L, XK_c }); };
    auto second = recordNarrated(machine, desktop, feeder, shortcut, [&] {
        std::this_thread::sleep_for(2s);
        auto green = scenery.show(0, 0, 1920, 1080, sceneryGreen);
        std::this_thread::sleep_for(1s);
        clickAt(700, 500);
        captureShortcut();
        std::this_thread::sleep_for(3s);
        scenery.hide(green);
        std::this_thread::sleep_for(4s);
    }, shortcut);
    ASSERT_FALSE(second.empty()) << "the shortcut started no recording" << diagnostics();
    EXPECT_TRUE(shortcutCaptured) << "the capture shortcut stored no capture" << folderListing(machine, second) << diagnostics();
    ASSERT_TRUE(UserDesktop::waitFor([&] { return processed(machine, second); }, 600s))
        << "the shortcut did not stop the recording" << diagnostics();
    expectReady(machine, second);
    ASSERT_NO_FATAL_FAILURE(selectNewestSession(desktop, *window)) << folderListing(machine, second);
    EXPECT_TRUE(desktop.waitForRegion(near(sceneryGreen, 40), 400, 120s, insideWindow, false))
        << "the review shows no keyframe of the green screen" << diagnostics();

    // Drawing on that frame: the frame chosen in the strip, then the review's pencil (the second
    // of the light glyphs under the frame's left edge); the drawing sheet shows the frame, larger,
    // under its canvas, and a stroke drawn on it leaves the frame around it.
    {
        auto shown = desktop.waitForRegion(near(sceneryGreen, 40), 400, 30s, insideWindow, false);
        ASSERT_TRUE(shown);
        if (shown->pixels < 40000)
            desktop.click(*shown); // a thumbnail of the strip
        const auto large = [&](long pixels) {
            return [&, pixels](const ScreenBox& box) { return insideWindow(box) && box.pixels >= pixels; };
        };
        auto frame = desktop.waitForRegion(near(sceneryGreen, 40), 40000, 60s, large(40000), false);
        ASSERT_TRUE(frame) << "the chosen frame is not shown large";
        auto picture = desktop.picture();
        std::vector<ScreenBox> glyphs;
        for (const auto& glyph : picture.regions(
                 [](Rgb pixel) { return pixel.red > 90 && pixel.green > 90 && pixel.blue > 90; }, 6))
            if (glyph.top > frame->bottom && glyph.bottom < frame->bottom + 48 && glyph.left >= frame->left - 4
                && glyph.right < frame->left + 90)
                glyphs.push_back(glyph);
        std::ranges::sort(glyphs, {}, &ScreenBox::left);
        ASSERT_GE(glyphs.size(), 2u) << "no frame tools under the frame";
        desktop.click(glyphs[1]);
        auto sheet = desktop.waitForRegion(near(sceneryGreen, 40), 40000, 60s, large(frame->pixels * 6 / 5), false);
        ASSERT_TRUE(sheet) << "the drawing sheet does not show the frame under its canvas";
        // A stroke across a green band of the frame: green above and below it, something else
        // along it.
        const auto green = near(sceneryGreen, 40);
        const int fromX = sheet->left + sheet->width() / 4, toX = sheet->right - sheet->width() / 4;
        const auto greenAcross = [&](const ScreenPicture& picture, int y) {
            for (int x = fromX; x <= toX; x += 8)
                if (!green(picture.at(x, y)))
                    return false;
            return true;
        };
        int y = -1;
        {
            auto now = desktop.picture();
            for (int row = sheet->top + 16; row < sheet->bottom - 16 && y < 0; row += 2)
                if (greenAcross(now, row - 15) && greenAcross(now, row) && greenAcross(now, row + 15))
                    y = row;
        }
        ASSERT_GE(y, 0) << "no green band on the frame";
        desktop.drag(fromX, y, toX, y);
        const int middle = (fromX + toX) / 2;
        EXPECT_TRUE(UserDesktop::waitFor(
            [&] {
                auto now = desktop.picture();
                return !green(now.at(middle, y)) && green(now.at(middle, y - 15)) && green(now.at(middle, y + 15));
            },
            30s))
            << "no stroke over the frame";
        desktop.chord({ XK_Escape });
        EXPECT_TRUE(UserDesktop::waitFor(
            [&] {
                for (const auto& box : desktop.picture().regions(green, frame->pixels * 6 / 5))
                    if (insideWindow(box))
                        return false;
                return true;
            },
            60s))
            << "the drawing sheet did not close";
    }

    // A third recording, started with the shortcut from the session list and stopped with the
    // page's own button: the window stays in view while recording, its button turned to stop.
    ASSERT_NO_FATAL_FAILURE(backToList(desktop, *window));
    feeder.reset();
    feeder = machine.feed(narration::spokenScript(machine.home()));
    auto third = recordNarrated(machine, desktop, feeder, shortcut, [] { std::this_thread::sleep_for(4s); }, [&] {
        auto stop = desktop.waitForRegion(exactly(stopFace), buttonPixels, 60s, insideWindow);
        ASSERT_TRUE(stop) << "the page shows no stop button while recording" << keepScreen(desktop, "no-stop") << diagnostics();
        // The button leaves its stop face (disabled while the recording finishes) once the click
        // is taken; a click that left it as it was is made again.
        for (int attempt = 0; attempt < 3 && stop; ++attempt) {
            desktop.click(*stop);
            UserDesktop::waitFor(
                [&] {
                    stop.reset();
                    for (const auto& box : desktop.picture().regions(exactly(stopFace), buttonPixels))
                        if (box.filled() && insideWindow(box))
                            stop = box;
                    return !stop;
                },
                30s);
        }
        EXPECT_FALSE(stop) << "the page's stop button takes no click" << keepScreen(desktop, "stop-kept");
    });
    ASSERT_FALSE(third.empty()) << "the shortcut started no recording from the list" << diagnostics();
    ASSERT_TRUE(UserDesktop::waitFor([&] { return processed(machine, third); }, 600s))
        << "the page's button did not stop the recording" << diagnostics();
    expectReady(machine, third);

    // The session list holds all three.
    EXPECT_EQ(machine.sessionFolders().size(), 3u);

    // Quit from the tray: the program ends by itself, with status 0 and nothing from GLib on its
    // standard error.
    ASSERT_NO_FATAL_FAILURE(backToList(desktop, *window));
    ASSERT_TRUE(chooseTrayItem(desktop, 2)) << "the tray menu did not open" << keepScreen(desktop, "tray-quit");
    ASSERT_TRUE(UserDesktop::waitFor([&] { return program.ended().has_value(); }, 120s)) << "the program did not quit";
    EXPECT_EQ(program.ended(), 0) << diagnostics();
    EXPECT_EQ(program.errorText().find("GLib"), std::string::npos) << diagnostics();
}
