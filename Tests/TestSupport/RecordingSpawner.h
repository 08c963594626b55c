#pragma once

// A spawner for WorkspaceDesktop that starts nothing: it records each argument vector and answers
// as a test sets it (true: the program started).

#include "Platform/Workspace/WorkspaceDesktop.h"

#include <string>
#include <vector>

namespace orvek::testing {

class RecordingSpawner final : public platform::WorkspaceDesktop::Spawner {
public:
    using Calls = std::vector<std::vector<std::string>>;

    bool spawn(const std::vector<std::string>& arguments) override
    {
        calls.push_back(arguments);
        return starts;
    }

    Calls calls;
    bool starts = true;
};

} // namespace orvek::testing
