#pragma once

// The transducer (Parakeet) recognition engine of the device, behind a narrow interface.
//
// So far it offers the one operation the shared model cache needs: loading the model set of a
// model folder for a model version. The loaded set is shared by reference: every holder refers to
// the one loaded copy, which lives until the last holder drops it.
//
// The engine of the process is chosen once by the application's environment
// (setProcessTransducerEngine); until then none is installed and loads fail.
// Any thread.

#include "Platform/Async/Forward.h"
#include "Platform/Core/Error.h"

#include <filesystem>
#include <memory>

namespace orvek::platform {

enum class TransducerModelVersion { v2, v3 };

// The loaded transducer models of one model folder; opaque outside the engine that made it.
class TransducerModelSet {
public:
    virtual ~TransducerModelSet() = default;
};

// A model set that cannot be loaded; what() is the engine's description.
class TransducerEngineError : public Error {
public:
    using Error::Error;
};

class TransducerEngine {
public:
    virtual ~TransducerEngine() = default;

    // Loads the model set of `folder` for `version` with the engine's default model
    // configuration. Throws TransducerEngineError when the folder or its files cannot be loaded.
    virtual Awaitable<std::shared_ptr<const TransducerModelSet>> loadModels(
        std::filesystem::path folder, TransducerModelVersion version) = 0;
};

// The process's engine, or null when none is installed.
[[nodiscard]] std::shared_ptr<TransducerEngine> processTransducerEngine();
// Installs the process's engine (null removes it).
void setProcessTransducerEngine(std::shared_ptr<TransducerEngine> engine);

} // namespace orvek::platform
