#pragma once

// Listen-only recording of the session's input on a real X server (the RECORD extension): every
// client's key or button events, as the server processes them, before any window receives them.
//
// A recording has two connections of its own: the data connection, on which the context is
// enabled asynchronously and which the main loop reads (X11Connection.h; never a thread of its
// own), and the query connection, which made the context and which the handler may use for
// requests of its own (window under a point, properties, monitors). Each read of the data
// connection hands the handler the events that arrived, in server order, as one batch, so that it
// can look at what follows an event (a release immediately followed by a press is auto-repeat).
//
// Nothing is withheld: RECORD only observes.
//
// Executors: the main loop (create, destroy; the handler runs there).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace orvek::platform {

// One recorded key or button event (the X wire event's fields).
struct RecordedInput {
    int type = 0; // KeyPress, KeyRelease, ButtonPress or ButtonRelease
    unsigned detail = 0; // the X key code, or the button number
    unsigned state = 0; // modifier and button state before the event
    int rootX = 0;
    int rootY = 0;
    std::uint32_t time = 0; // server time, milliseconds
};

class InputRecordX11 {
public:
    enum class Events { keys, buttons };
    using Handler = std::function<void(const std::vector<RecordedInput>& batch)>;

    // Nothing when the display cannot be opened or lacks RECORD.
    [[nodiscard]] static std::unique_ptr<InputRecordX11> create(
        const std::optional<std::string>& display, Events events, Handler handler);
    ~InputRecordX11();
    InputRecordX11(const InputRecordX11&) = delete;
    InputRecordX11& operator=(const InputRecordX11&) = delete;

    // The query connection.
    [[nodiscard]] _XDisplay* queries() const;

    struct Impl;

private:
    explicit InputRecordX11(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace orvek::platform
