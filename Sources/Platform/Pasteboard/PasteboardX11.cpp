#include "Platform/Pasteboard/PasteboardX11.h"

#include "Platform/Log/SystemLog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

// Xlib last: it defines macros (None, Status, Bool, Success) that clash with ordinary names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "Platform/X11/XErrorTrap.h"

namespace orvek::platform {

namespace {

const LogHandle& pasteboardLog()
{
    static const LogHandle handle("com.mivoscorp.orvek", "pasteboard");
    return handle;
}

using PasteboardClock = std::chrono::steady_clock;

// A read of another application's offer: TARGETS and every type together.
constexpr auto offerReadLimit = std::chrono::seconds(2);
// The round trip that fetches a server timestamp.
constexpr auto timestampLimit = std::chrono::seconds(1);
// An outgoing INCR transfer whose requestor takes no chunk for this long is dropped.
constexpr auto incrStallLimit = std::chrono::seconds(5);
// The hand-over of the offer to a clipboard manager at exit.
constexpr auto handOverLimit = std::chrono::seconds(1);
// The most bytes of one type read from another application's offer.
constexpr std::size_t offerByteLimit = 64 * 1024 * 1024;

// The atoms the pasteboard uses, interned in one round trip.
struct PasteboardAtoms {
    Atom clipboard = None;
    Atom targets = None;
    Atom timestamp = None;
    Atom multiple = None;
    Atom atomPair = None;
    Atom incr = None;
    Atom utf8String = None;
    Atom plainText = None;
    Atom png = None;
    Atom tiff = None;
    Atom uriList = None;
    Atom clipboardManager = None;
    Atom saveTargets = None;
    // Properties on our own window: conversions arrive in the first, timestamps come from the second.
    Atom transferProperty = None;
    Atom timestampProperty = None;

    explicit PasteboardAtoms(Display* display)
    {
        const char* names[] = { "CLIPBOARD", "TARGETS", "TIMESTAMP", "MULTIPLE", "ATOM_PAIR", "INCR", "UTF8_STRING",
            Pasteboard::plainTextType, Pasteboard::pngType, Pasteboard::tiffType, Pasteboard::uriListType,
            "CLIPBOARD_MANAGER", "SAVE_TARGETS", "_ORVEK_SELECTION", "_ORVEK_TIMESTAMP" };
        Atom* fields[] = { &clipboard, &targets, &timestamp, &multiple, &atomPair, &incr, &utf8String, &plainText, &png,
            &tiff, &uriList, &clipboardManager, &saveTargets, &transferProperty, &timestampProperty };
        constexpr int count = sizeof(names) / sizeof(names[0]);
        Atom atoms[count] = {};
        XInternAtoms(display, const_cast<char**>(names), count, False, atoms);
        for (int index = 0; index < count; ++index) {
            *fields[index] = atoms[index];
        }
    }
};

// A property's value as XGetWindowProperty hands it out: format-32 items are longs.
struct PropertyValue {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    std::vector<std::uint8_t> bytes;

    [[nodiscard]] std::vector<Atom> atoms() const
    {
        std::vector<Atom> list;
        if (format == 32) {
            list.resize(count);
            std::memcpy(list.data(), bytes.data(), count * sizeof(long));
        }
        return list;
    }
};

// The URIs of a text/uri-list: lines ended by CR LF (a bare LF is taken too); comments and empty
// lines left out.
void appendUris(const std::vector<std::uint8_t>& list, std::string& joined)
{
    std::string text(list.begin(), list.end());
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line.front() != '#') {
            joined += line + "\r\n";
        }
        start = end + 1;
    }
}

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// One outgoing INCR transfer: the next chunk goes out when the requestor deletes the property.
struct OutgoingTransfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    SharedBytes data;
    std::size_t offset = 0;
    PasteboardClock::time_point deadline;
};

void ignoreLostConnection(Display*, void*);

} // namespace

struct PasteboardX11::Impl {
    Impl(Display* display, bool hasFixes, int fixesEventBase)
        : display(display)
        , atoms(display)
        , hasFixes(hasFixes)
        , fixesEventBase(fixesEventBase)
    {
        // One ChangeProperty request: its header takes 24 bytes, and a margin is kept.
        chunkSize = std::size_t(XMaxRequestSize(display)) * 4 - 256;
        Window root = DefaultRootWindow(display);
        window = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(display, window, PropertyChangeMask);
        XStoreName(display, window, "Orvek clipboard");
        if (hasFixes) {
            XFixesSelectSelectionInput(display, window, atoms.clipboard,
                XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                    | XFixesSelectionClientCloseNotifyMask);
        }
        XSetIOErrorExitHandler(display, ignoreLostConnection, this);
        XFlush(display);
    }

    // MARK: Calls from other threads

    // Runs `work` on the pasteboard thread and waits for its result.
    template <typename Result>
    Result perform(std::function<Result()> work)
    {
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
        auto future = task->get_future();
        {
            std::lock_guard lock(mutex);
            jobs.push_back([task] { (*task)(); });
        }
        wake();
        return future.get();
    }

    void wake()
    {
        char byte = 1;
        // A full pipe already wakes the thread; nothing else can go wrong with our own pipe.
        [[maybe_unused]] auto written = ::write(wakePipe[1], &byte, 1);
    }

    // MARK: The pasteboard thread

    void run()
    {
        pthread_setname_np(pthread_self(), "orvek-clipboard");
        for (;;) {
            if (runJobs()) {
                break;
            }
            dispatchPending();
            waitForActivity();
            dropStalledTransfers();
        }
        handOverToClipboardManager();
        if (!connectionLost) {
            XDestroyWindow(display, window);
        }
        XCloseDisplay(display);
    }

    // Runs the queued calls; true once the owner asked the thread to stop and nothing is left.
    bool runJobs()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex);
                if (jobs.empty()) {
                    return stopping;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    void dispatchPending()
    {
        while (!connectionLost && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            handleEvent(event);
        }
    }

    // Sleeps until a call arrives, the server sends something or an INCR transfer stalls.
    void waitForActivity()
    {
        int timeout = -1;
        if (!outgoing.empty()) {
            auto earliest = std::min_element(outgoing.begin(), outgoing.end(),
                [](const auto& a, const auto& b) { return a.deadline < b.deadline; })->deadline;
            timeout = millisecondsUntil(earliest);
        }
        pollfd fds[2] = { { wakePipe[0], POLLIN, 0 }, { connectionLost ? -1 : ConnectionNumber(display), POLLIN, 0 } };
        if (::poll(fds, 2, timeout) > 0 && (fds[0].revents & POLLIN)) {
            char buffer[64];
            while (::read(wakePipe[0], buffer, sizeof buffer) > 0) {
            }
        }
    }

    static int millisecondsUntil(PasteboardClock::time_point deadline)
    {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - PasteboardClock::now()).count();
        return int(std::clamp<long long>(left, 0, 60'000));
    }

    // Reads events until one is `wanted` or the deadline passes; every other event is handled as
    // usual meanwhile, so our offer is still served while we wait for another client.
    std::optional<XEvent> waitForEvent(const std::function<bool(const XEvent&)>& wanted, PasteboardClock::time_point deadline)
    {
        for (;;) {
            while (!connectionLost && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (wanted(event)) {
                    return event;
                }
                handleEvent(event);
            }
            if (connectionLost || PasteboardClock::now() >= deadline) {
                return std::nullopt;
            }
            pollfd fd { ConnectionNumber(display), POLLIN, 0 };
            ::poll(&fd, 1, millisecondsUntil(deadline));
        }
    }

    // MARK: Events

    void handleEvent(const XEvent& event)
    {
        switch (event.type) {
        case SelectionRequest:
            serve(event.xselectionrequest);
            return;
        case SelectionClear:
            // Another client took the selection. Checked with the server, because a clear that was
            // under way when we took the selection back would otherwise drop our new offer.
            if (event.xselectionclear.selection == atoms.clipboard && owned
                && XGetSelectionOwner(display, atoms.clipboard) != window) {
                dropOffer();
                if (!hasFixes) {
                    ++changeCount;
                }
            }
            return;
        case PropertyNotify:
            if (event.xproperty.state == PropertyDelete && event.xproperty.window != window) {
                continueTransfer(event.xproperty.window, event.xproperty.atom);
            }
            return;
        default:
            break;
        }
        if (hasFixes && event.type == fixesEventBase + XFixesSelectionNotify) {
            const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            if (notify.selection != atoms.clipboard) {
                return;
            }
            // Our own taking of the selection is no change for the readers of the count.
            if (notify.subtype == XFixesSetSelectionOwnerNotify && notify.owner == window) {
                return;
            }
            ++changeCount;
        }
    }

    void dropOffer()
    {
        owned = false;
        offer.clear();
        served.clear();
    }

    // MARK: Serving our offer

    void serve(const XSelectionRequestEvent& request)
    {
        XSelectionEvent reply {};
        reply.type = SelectionNotify;
        reply.display = display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        // Clients older than ICCCM 2 name no property: the target is used.
        Atom property = request.property == None ? request.target : request.property;
        bool current = request.time == CurrentTime || request.time >= ownedSince;
        XErrorTrap trap(display);
        if (request.selection == atoms.clipboard && owned && request.owner == window && current
            && answer(request.requestor, request.target, property, true)) {
            reply.property = property;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        if (trap.failed()) {
            // The requestor went away: a transfer started for it has nobody to go to.
            std::erase_if(outgoing, [&](const auto& transfer) {
                return transfer.requestor == request.requestor && transfer.property == property;
            });
        }
    }

    // Puts `target` of our offer in the requestor's property; false when we have no such target.
    bool answer(Window requestor, Atom target, Atom property, bool multipleAllowed)
    {
        if (target == atoms.targets) {
            std::vector<long> list { long(atoms.targets), long(atoms.timestamp), long(atoms.multiple) };
            for (const auto& entry : served) {
                list.push_back(long(entry.first));
            }
            XChangeProperty(display, requestor, property, XA_ATOM, 32, PropModeReplace,
                reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
            return true;
        }
        if (target == atoms.timestamp) {
            long time = long(ownedSince);
            XChangeProperty(display, requestor, property, XA_INTEGER, 32, PropModeReplace,
                reinterpret_cast<const unsigned char*>(&time), 1);
            return true;
        }
        if (target == atoms.multiple) {
            return multipleAllowed && answerMultiple(requestor, property);
        }
        auto found = served.find(target);
        if (found == served.end()) {
            return false;
        }
        const auto& data = found->second;
        if (data->size() > chunkSize) {
            startTransfer(requestor, property, target, data);
            return true;
        }
        XChangeProperty(display, requestor, property, target, 8, PropModeReplace, data->data(), int(data->size()));
        return true;
    }

    // MULTIPLE: the property holds (target, property) pairs; each is answered in turn, and a pair
    // we cannot answer gets None as its property, as ICCCM asks.
    bool answerMultiple(Window requestor, Atom property)
    {
        auto value = readProperty(requestor, property, false);
        if (!value || value->format != 32 || value->count % 2 != 0) {
            return false;
        }
        auto pairs = value->atoms();
        for (std::size_t index = 0; index < pairs.size(); index += 2) {
            if (!answer(requestor, pairs[index], pairs[index + 1], false)) {
                pairs[index + 1] = None;
            }
        }
        std::vector<long> list(pairs.begin(), pairs.end());
        XChangeProperty(display, requestor, property, atoms.atomPair, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
        return true;
    }

    void startTransfer(Window requestor, Atom property, Atom type, SharedBytes data)
    {
        // We learn that the requestor took a chunk from its PropertyNotify (deleted).
        XSelectInput(display, requestor, PropertyChangeMask);
        long size = long(data->size());
        XChangeProperty(display, requestor, property, atoms.incr, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(&size), 1);
        outgoing.push_back({ requestor, property, type, std::move(data), 0, PasteboardClock::now() + incrStallLimit });
    }

    void continueTransfer(Window requestor, Atom property)
    {
        auto transfer = std::find_if(outgoing.begin(), outgoing.end(),
            [&](const auto& candidate) { return candidate.requestor == requestor && candidate.property == property; });
        if (transfer == outgoing.end()) {
            return;
        }
        // The chunk after the last one is empty: it ends the transfer.
        std::size_t size = std::min(chunkSize, transfer->data->size() - transfer->offset);
        XErrorTrap trap(display);
        XChangeProperty(display, requestor, property, transfer->type, 8, PropModeReplace,
            transfer->data->data() + transfer->offset, int(size));
        transfer->offset += size;
        transfer->deadline = PasteboardClock::now() + incrStallLimit;
        if (trap.failed() || size == 0) {
            finishTransfer(transfer);
        }
    }

    void finishTransfer(std::vector<OutgoingTransfer>::iterator transfer)
    {
        Window requestor = transfer->requestor;
        outgoing.erase(transfer);
        bool busy = std::any_of(outgoing.begin(), outgoing.end(), [&](const auto& other) { return other.requestor == requestor; });
        if (!busy) {
            XErrorTrap trap(display); // the requestor's window may be gone already
            XSelectInput(display, requestor, NoEventMask);
            static_cast<void>(trap.failed());
        }
    }

    void dropStalledTransfers()
    {
        auto now = PasteboardClock::now();
        for (auto transfer = outgoing.begin(); transfer != outgoing.end();) {
            if (transfer->deadline <= now) {
                pasteboardLog().write(LogLevel::notice, "A clipboard transfer stalled and was dropped.");
                finishTransfer(transfer);
                transfer = outgoing.begin();
            } else {
                ++transfer;
            }
        }
    }

    // The data served for each target, rebuilt whenever the offer changes.
    void rebuildServed()
    {
        served.clear();
        auto first = [&](const char* type) -> SharedBytes {
            for (const auto& item : offer) {
                if (auto found = item.find(type); found != item.end()) {
                    return std::make_shared<const std::vector<std::uint8_t>>(found->second);
                }
            }
            return nullptr;
        };
        if (auto text = first(plainTextType)) {
            served[atoms.utf8String] = text;
            served[atoms.plainText] = text;
        }
        if (auto png = first(pngType)) {
            served[atoms.png] = png;
        }
        if (auto tiff = first(tiffType)) {
            served[atoms.tiff] = tiff;
        }
        std::string uris;
        for (const auto& item : offer) {
            if (auto found = item.find(uriListType); found != item.end()) {
                appendUris(found->second, uris);
            }
        }
        if (!uris.empty()) {
            served[atoms.uriList] = std::make_shared<const std::vector<std::uint8_t>>(uris.begin(), uris.end());
        }
    }

    static bool isOfferable(const PasteboardItem& item)
    {
        for (const char* type : { plainTextType, pngType, tiffType, uriListType }) {
            if (item.contains(type)) {
                return true;
            }
        }
        return false;
    }

    // MARK: Writing

    // A server timestamp: the time of the PropertyNotify of a zero-length append to our window.
    std::optional<Time> serverTime()
    {
        if (connectionLost) {
            return std::nullopt;
        }
        XChangeProperty(display, window, atoms.timestampProperty, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
        auto event = waitForEvent(
            [&](const XEvent& candidate) {
                return candidate.type == PropertyNotify && candidate.xproperty.window == window
                    && candidate.xproperty.atom == atoms.timestampProperty;
            },
            PasteboardClock::now() + timestampLimit);
        if (!event) {
            return std::nullopt;
        }
        return event->xproperty.time;
    }

    std::int64_t clear()
    {
        dispatchPending();
        clearTime = serverTime();
        replaceOnNextWrite = true;
        return ++changeCount;
    }

    bool write(const PasteboardItem& item)
    {
        if (connectionLost || !isOfferable(item)) {
            return false;
        }
        dispatchPending();
        bool holding = owned && XGetSelectionOwner(display, atoms.clipboard) == window;
        if (holding && !replaceOnNextWrite) {
            offer.push_back(item);
            rebuildServed();
            return true;
        }
        auto time = clearTime ? clearTime : serverTime();
        if (!time) {
            return false;
        }
        XSetSelectionOwner(display, atoms.clipboard, window, *time);
        if (XGetSelectionOwner(display, atoms.clipboard) != window) {
            // A newer owner (a copy made after our clear) or a server that refused us.
            pasteboardLog().write(LogLevel::notice, "The clipboard could not be taken; the write was refused.");
            return false;
        }
        owned = true;
        ownedSince = *time;
        replaceOnNextWrite = false;
        clearTime.reset();
        offer = { item };
        rebuildServed();
        return true;
    }

    // MARK: Reading another client's offer

    // Reads (and with `remove`, deletes) a property of `owner`; nothing when it does not exist or
    // is larger than we read.
    std::optional<PropertyValue> readProperty(Window owner, Atom property, bool remove)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        XErrorTrap trap(display);
        int status = XGetWindowProperty(display, owner, property, 0, 0, False, AnyPropertyType, &type, &format, &count,
            &after, &data);
        if (data) {
            XFree(data);
            data = nullptr;
        }
        if (status != Success || trap.failed() || type == None) {
            return std::nullopt;
        }
        if (after > offerByteLimit) {
            pasteboardLog().write(LogLevel::error, "A clipboard offer was larger than the pasteboard reads.");
            if (remove) {
                XDeleteProperty(display, owner, property);
            }
            return std::nullopt;
        }
        status = XGetWindowProperty(display, owner, property, 0, long((after + 3) / 4), remove ? True : False,
            AnyPropertyType, &type, &format, &count, &after, &data);
        if (status != Success || trap.failed() || type == None) {
            if (data) {
                XFree(data);
            }
            return std::nullopt;
        }
        PropertyValue value { type, format, count, {} };
        std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
        if (data) {
            value.bytes.assign(data, data + count * unit);
            XFree(data);
        }
        return value;
    }

    // Asks the owner for `target` and reads it (INCR included) before the deadline.
    std::optional<std::vector<std::uint8_t>> convert(Atom target, PasteboardClock::time_point deadline)
    {
        XDeleteProperty(display, window, atoms.transferProperty);
        XConvertSelection(display, atoms.clipboard, target, atoms.transferProperty, window, CurrentTime);
        auto notify = waitForEvent(
            [&](const XEvent& event) {
                return event.type == SelectionNotify && event.xselection.requestor == window
                    && event.xselection.selection == atoms.clipboard && event.xselection.target == target;
            },
            deadline);
        if (!notify || notify->xselection.property == None) {
            return std::nullopt;
        }
        auto value = readProperty(window, atoms.transferProperty, true);
        if (!value) {
            return std::nullopt;
        }
        if (value->type != atoms.incr) {
            return std::move(value->bytes);
        }
        // INCR: deleting the property (done by the read) asks for the next chunk; an empty
        // chunk ends the transfer.
        std::vector<std::uint8_t> data;
        for (;;) {
            auto next = waitForEvent(
                [&](const XEvent& event) {
                    return event.type == PropertyNotify && event.xproperty.window == window
                        && event.xproperty.atom == atoms.transferProperty && event.xproperty.state == PropertyNewValue;
                },
                deadline);
            if (!next) {
                return std::nullopt;
            }
            auto chunk = readProperty(window, atoms.transferProperty, true);
            if (!chunk) {
                continue;
            }
            if (chunk->bytes.empty()) {
                return data;
            }
            if (data.size() + chunk->bytes.size() > offerByteLimit) {
                pasteboardLog().write(LogLevel::error, "A clipboard offer was larger than the pasteboard reads.");
                return std::nullopt;
            }
            data.insert(data.end(), chunk->bytes.begin(), chunk->bytes.end());
        }
    }

    // Whether another client holds the selection (after our own offer was ruled out).
    bool othersOffer()
    {
        if (connectionLost) {
            return false;
        }
        dispatchPending();
        Window owner = XGetSelectionOwner(display, atoms.clipboard);
        return owner != None && owner != window;
    }

    std::optional<std::string> readString()
    {
        if (owned && XGetSelectionOwner(display, atoms.clipboard) == window) {
            return firstString(offer);
        }
        if (!othersOffer()) {
            return std::nullopt;
        }
        auto deadline = PasteboardClock::now() + offerReadLimit;
        for (Atom target : { atoms.utf8String, atoms.plainText }) {
            if (auto text = convert(target, deadline)) {
                return std::string(text->begin(), text->end());
            }
        }
        return std::nullopt;
    }

    std::vector<PasteboardItem> readItems()
    {
        if (owned && XGetSelectionOwner(display, atoms.clipboard) == window) {
            return offer;
        }
        if (!othersOffer()) {
            return {};
        }
        auto deadline = PasteboardClock::now() + offerReadLimit;
        std::vector<Atom> offered;
        if (auto list = convert(atoms.targets, deadline); list && list->size() % sizeof(long) == 0) {
            offered.resize(list->size() / sizeof(long));
            std::memcpy(offered.data(), list->data(), list->size());
        } else {
            // An owner without TARGETS: every known type is asked for.
            offered = { atoms.utf8String, atoms.png, atoms.tiff, atoms.uriList };
        }
        auto has = [&](Atom atom) { return std::find(offered.begin(), offered.end(), atom) != offered.end(); };
        PasteboardItem item;
        Atom textTarget = has(atoms.utf8String) ? atoms.utf8String : has(atoms.plainText) ? atoms.plainText : None;
        if (textTarget != None) {
            if (auto text = convert(textTarget, deadline)) {
                item[plainTextType] = std::move(*text);
            }
        }
        const std::pair<Atom, const char*> imageTypes[] = { { atoms.png, pngType }, { atoms.tiff, tiffType },
            { atoms.uriList, uriListType } };
        for (auto [atom, type] : imageTypes) {
            if (has(atom)) {
                if (auto data = convert(atom, deadline)) {
                    item[type] = std::move(*data);
                }
            }
        }
        if (item.empty()) {
            return {};
        }
        return { item };
    }

    // MARK: Exit

    // Hands our offer to a running clipboard manager, so that it outlives the process.
    void handOverToClipboardManager()
    {
        if (connectionLost || !owned || served.empty()) {
            return;
        }
        dispatchPending();
        if (XGetSelectionOwner(display, atoms.clipboard) != window
            || XGetSelectionOwner(display, atoms.clipboardManager) == None) {
            return;
        }
        std::vector<long> targets;
        for (const auto& entry : served) {
            targets.push_back(long(entry.first));
        }
        XChangeProperty(display, window, atoms.transferProperty, XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(targets.data()), int(targets.size()));
        XConvertSelection(display, atoms.clipboardManager, atoms.saveTargets, atoms.transferProperty, window, CurrentTime);
        // The manager reads the offer (served meanwhile) and then answers.
        auto done = waitForEvent(
            [&](const XEvent& event) {
                return event.type == SelectionNotify && event.xselection.requestor == window
                    && event.xselection.selection == atoms.clipboardManager;
            },
            PasteboardClock::now() + handOverLimit);
        if (!done) {
            pasteboardLog().write(LogLevel::notice, "The clipboard manager did not take the clipboard in time.");
        }
    }

    Display* display;
    PasteboardAtoms atoms;
    bool hasFixes;
    int fixesEventBase;
    Window window = None;
    std::size_t chunkSize = 0;
    int wakePipe[2] = { -1, -1 };
    std::thread thread;

    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;

    // The rest belongs to the pasteboard thread.
    bool connectionLost = false;
    std::int64_t changeCount = 0;
    std::vector<PasteboardItem> offer;
    std::map<Atom, SharedBytes> served;
    bool owned = false;
    Time ownedSince = CurrentTime;
    // A clear happened: the next write starts a new offer, taking the selection at the clear's time.
    bool replaceOnNextWrite = false;
    std::optional<Time> clearTime;
    std::vector<OutgoingTransfer> outgoing;
};

namespace {

// Xlib calls this when the connection breaks; its default ends the process. Returning leaves the
// connection marked broken: later Xlib calls on it do nothing, and the thread stops using it.
void ignoreLostConnection(Display*, void* impl)
{
    static_cast<PasteboardX11::Impl*>(impl)->connectionLost = true;
    pasteboardLog().write(LogLevel::error, "The clipboard's X connection broke.");
}

} // namespace

std::shared_ptr<PasteboardX11> PasteboardX11::create(std::optional<std::string> displayName)
{
    installXErrorHandler();
    // The log is made before the pasteboard, so that a static pasteboard (the general one), whose
    // thread still works at exit, is destroyed before it.
    static_cast<void>(pasteboardLog().isEnabled(LogLevel::error));
    Display* display = XOpenDisplay(displayName ? displayName->c_str() : nullptr);
    if (!display) {
        return nullptr;
    }
    int eventBase = 0;
    int errorBase = 0;
    bool hasFixes = XFixesQueryExtension(display, &eventBase, &errorBase);
    if (hasFixes) {
        int major = 0;
        int minor = 0;
        XFixesQueryVersion(display, &major, &minor);
        hasFixes = major >= 1;
    }
    auto impl = std::make_unique<Impl>(display, hasFixes, eventBase);
    if (::pipe2(impl->wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        XCloseDisplay(display);
        return nullptr;
    }
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    return std::shared_ptr<PasteboardX11>(new PasteboardX11(std::move(impl)));
}

PasteboardX11::PasteboardX11(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

PasteboardX11::~PasteboardX11()
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->wake();
    m_impl->thread.join();
    ::close(m_impl->wakePipe[0]);
    ::close(m_impl->wakePipe[1]);
}

std::int64_t PasteboardX11::changeCount() const
{
    return m_impl->perform<std::int64_t>([impl = m_impl.get()] {
        if (!impl->connectionLost) {
            XSync(impl->display, False);
        }
        impl->dispatchPending();
        return impl->changeCount;
    });
}

std::vector<PasteboardItem> PasteboardX11::items() const
{
    return m_impl->perform<std::vector<PasteboardItem>>([impl = m_impl.get()] { return impl->readItems(); });
}

std::optional<std::string> PasteboardX11::string() const
{
    return m_impl->perform<std::optional<std::string>>([impl = m_impl.get()] { return impl->readString(); });
}

std::int64_t PasteboardX11::clearContents()
{
    return m_impl->perform<std::int64_t>([impl = m_impl.get()] { return impl->clear(); });
}

bool PasteboardX11::setString(const std::string& text)
{
    return writeItem(textItem(text));
}

bool PasteboardX11::writeItem(const PasteboardItem& item)
{
    return m_impl->perform<bool>([impl = m_impl.get(), &item] { return impl->write(item); });
}

} // namespace orvek::platform
