#pragma once

// The Electron shell as the black-box tests play it: the bundled program started with
// "--electron-helper" (BundledProgram: its own posix_spawn, pipes on standard input and output, a
// private HOME and XDG_DATA_HOME, no DISPLAY), its protocol lines read with BundledProgram's
// deadline and each checked to be one JSON object, and the network relay answered.
//
// The relay: a "networkRequest" line for the relay endpoint (AIBackendConfiguration::electronRelay)
// is answered at once by `answer` (by default status 200 and an empty body) as the shell would
// after making the exchange; one for any other endpoint gets an error answer. Both are recorded in
// `relayed` and never returned by next(); "networkCancel" lines are recorded in `cancelled` and
// returned too.

#include "BundledProgram.h"
#include "OrvekNative/AI/AIBackendConfiguration.h"
#include "Platform/Json/Json.h"
#include "Platform/Text/Base64.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvek::testing {

class ElectronTestShell {
public:
    struct RelayRequest {
        std::string id;
        std::string endpoint;
        std::string body; // decoded
        std::optional<std::string> authorization;
    };
    struct RelayReply {
        int status = 200;
        std::string body;
    };

    explicit ElectronTestShell(const std::filesystem::path& home,
        std::vector<std::string> arguments = { "--electron-helper" },
        const std::filesystem::path& bundlePath = BundledProgram::bundle(),
        const std::vector<std::string>& extraEnvironment = {})
        : m_program(home, std::move(arguments), bundlePath, extraEnvironment)
    {
    }

    // The next protocol line that is not a relay request, parsed; nothing at the end of output.
    // A line that is not one JSON object fails the test and ends the reading.
    std::optional<platform::Json> next()
    {
        while (auto line = m_program.readLine()) {
            lines.push_back(*line);
            platform::Json object;
            try {
                object = platform::parseJson(*line);
            } catch (const std::exception&) {
            }
            if (!object.is_object()) {
                ADD_FAILURE() << "not a JSON object on the protocol output: " << *line;
                return std::nullopt;
            }
            if (object.contains("networkRequest")) {
                answerRelay(object);
                continue;
            }
            if (auto cancel = object.find("networkCancel"); cancel != object.end() && cancel->is_string()) {
                cancelled.push_back(cancel->get<std::string>());
            }
            return object;
        }
        return std::nullopt;
    }

    // Lines up to and including the first event named `name` (nothing when the output ends first).
    std::vector<platform::Json> readThroughEvent(std::string_view name)
    {
        std::vector<platform::Json> read;
        while (auto object = next()) {
            read.push_back(*object);
            if (object->value("event", "") == name) {
                return read;
            }
        }
        ADD_FAILURE() << "the protocol output ended before the event " << name;
        return read;
    }

    // Every remaining line to the end of the output.
    std::vector<platform::Json> readToEnd()
    {
        std::vector<platform::Json> read;
        while (auto object = next()) {
            read.push_back(*object);
        }
        return read;
    }

    // Sends one request line; false when the program no longer reads.
    bool request(std::int64_t id, std::string_view method, std::optional<platform::Json> value = std::nullopt)
    {
        platform::Json line { { "id", id }, { "method", method } };
        if (value) {
            line["value"] = *value;
        }
        return m_program.write(platform::writeJson(line) + "\n");
    }

    BundledProgram& program() { return m_program; }

    // Answers requests for the relay endpoint.
    std::function<RelayReply(const RelayRequest&)> answer = [](const RelayRequest&) { return RelayReply {}; };
    std::vector<RelayRequest> relayed;
    std::vector<std::string> cancelled;
    // Every raw line read, relay requests included.
    std::vector<std::string> lines;

private:
    void answerRelay(const platform::Json& object)
    {
        RelayRequest request;
        platform::Json reply;
        const auto& id = object["networkRequest"];
        const auto& value = object.value("value", platform::Json::object());
        if (!id.is_string() || !value.is_object()) {
            ADD_FAILURE() << "a malformed relay request: " << object.dump();
            return;
        }
        request.id = id.get<std::string>();
        request.endpoint = value.value("endpoint", "");
        auto body = platform::base64::decode(value.value("body", ""));
        EXPECT_TRUE(body) << "a relay request body that is not base64: " << object.dump();
        if (body) {
            request.body.assign(body->begin(), body->end());
        }
        if (auto authorization = value.find("authorization"); authorization != value.end()) {
            request.authorization = authorization->get<std::string>();
        }
        if (request.endpoint == AIBackendConfiguration::electronRelay) {
            auto answered = answer(request);
            std::vector<std::uint8_t> bytes(answered.body.begin(), answered.body.end());
            reply = platform::Json { { "networkResponse", request.id },
                { "result", { { "status", answered.status }, { "body", platform::base64::encode(bytes) } } } };
        } else {
            reply = platform::Json { { "networkResponse", request.id }, { "error", "unknown endpoint" } };
        }
        relayed.push_back(std::move(request));
        m_program.write(platform::writeJson(reply) + "\n");
    }

    BundledProgram m_program;
};

} // namespace orvek::testing
