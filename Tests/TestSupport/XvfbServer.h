#pragma once

// A private Xvfb for one test: started on a free display (-displayfd), stopped by its pid.
//
//   XvfbServer server(1920, 1080);
//   auto screen = ScreenCaptureX11::create(server.display());
//
// The constructor returns once the server accepts connections (it writes its display number to
// the descriptor only then), so no waiting or polling is needed.

#include "TestSupport/PrivateServer.h"

#include <string>

namespace orvek::testing {

class XvfbServer {
public:
    XvfbServer(int width, int height)
        : m_server({ "Xvfb", "-displayfd", "3", "-screen", "0",
              std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-br", "+extension",
              "Composite" })
        , m_display(":" + m_server.readyLine())
    {
    }

    const std::string& display() const { return m_display; }

private:
    PrivateServer m_server;
    std::string m_display;
};

} // namespace orvek::testing
