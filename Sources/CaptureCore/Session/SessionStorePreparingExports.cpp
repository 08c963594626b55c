// The export preparation of SessionStore: the checks and the commit on the main loop, the copying
// in a detached task, one retry after a relocation, and the failure record.

#include "CaptureCore/Session/SessionDatabase.h"
#include "CaptureCore/Session/SessionStore.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Async/Task.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"

#include <cassert>
#include <system_error>

namespace orvek {

namespace files = platform::files;
using platform::Awaitable;
using platform::CancellationError;
using platform::CocoaError;
using platform::UUID;
using Path = SessionStore::Path;
using Scope = SessionExports::Scope;
using PublicationFailure = SessionStore::PublicationFailure;

namespace {

// The stages at which a preparation can fail, as the failure record names them.
constexpr const char* metadataStage = "metadata";
constexpr const char* sourceIdentityStage = "source_identity";
constexpr const char* destinationProbeStage = "destination_probe";
constexpr const char* prepareStage = "prepare";
constexpr const char* validateRevisionStage = "validate_revision";
constexpr const char* commitStage = "commit";

template <typename E> bool holds(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool isStale(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PublicationFailure& failure) {
        return failure.failureCase == PublicationFailure::Case::stale;
    } catch (...) {
        return false;
    }
}

bool isDestination(const std::exception_ptr& error)
{
    return holds<PublicationFailure>(error) && !isStale(error);
}

// A destination failure's underlying error; any other error itself.
std::exception_ptr unwrapped(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PublicationFailure& failure) {
        return failure.failureCase == PublicationFailure::Case::destination ? failure.underlying : error;
    } catch (...) {
        return error;
    }
}

// A preparation error that says the session's own files are missing or unreadable passes as it is;
// cancellation too. Anything else is the export side's failure.
std::exception_ptr classifyPreparationError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return error;
    } catch (const CocoaError& cocoa) {
        switch (cocoa.code) {
        case CocoaError::Code::fileReadCorruptFile:
        case CocoaError::Code::fileReadNoSuchFile:
        case CocoaError::Code::fileNoSuchFile:
            return error;
        default:
            break;
        }
    } catch (...) {
    }
    return std::make_exception_ptr(PublicationFailure::destination(error));
}

// What the failure record says about an error. Errors of the file system (CocoaError) and POSIX
// errors keep their domain and code; this system's own errors are "application" with the index of
// their case, which stays the same for each kind of error.
struct ErrorDescription {
    std::string domain = "application";
    std::int64_t code = 0;
    bool cancelled = false;
};

ErrorDescription describe(const std::exception_ptr& error)
{
    ErrorDescription description;
    try {
        std::rethrow_exception(error);
    } catch (const CocoaError& cocoa) {
        description.domain = CocoaError::domain;
        description.code = static_cast<std::int64_t>(cocoa.code);
    } catch (const CancellationError&) {
        description.code = 1;
        description.cancelled = true;
    } catch (const PublicationFailure& failure) {
        description.code = static_cast<std::int64_t>(failure.failureCase);
    } catch (const SessionDatabase::Failure& failure) {
        description.code = static_cast<std::int64_t>(failure.kind);
    } catch (const platform::JsonError& failure) {
        description.code = static_cast<std::int64_t>(failure.kind);
    } catch (const std::system_error& failure) {
        if (failure.code().category() == std::generic_category()
            || failure.code().category() == std::system_category()) {
            description.domain = "NSPOSIXErrorDomain";
        }
        description.code = failure.code().value();
    } catch (...) {
    }
    return description;
}

void removeExportFailureRecord(const Path& folder) noexcept
{
    try {
        files::removeItem(folder / SessionStore::exportFailureName);
    } catch (const std::exception&) {
        // Usually there is none.
    }
}

// What the detached preparation hands back to the waiting call.
struct PreparationOutcome {
    std::optional<SessionExports::Publication> publication;
    std::exception_ptr error;
};

} // namespace

struct SessionStore::AttemptFailure {
    AttemptFailure(std::exception_ptr error, std::string stage)
        : error(std::move(error))
        , stage(std::move(stage))
    {
    }

    std::exception_ptr error;
    std::string stage;
};

SessionStore::PublicationFailure::PublicationFailure(
    Case failureCase, std::exception_ptr underlying, const std::string& message)
    : Error(message)
    , failureCase(failureCase)
    , underlying(std::move(underlying))
{
}

PublicationFailure SessionStore::PublicationFailure::destination(std::exception_ptr underlying)
{
    std::string message = "The export folder couldn’t be updated.";
    try {
        std::rethrow_exception(underlying);
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
    }
    return PublicationFailure(Case::destination, std::move(underlying), message);
}

PublicationFailure SessionStore::PublicationFailure::stale()
{
    return PublicationFailure(Case::stale, nullptr, "The session changed while its export was being prepared.");
}

Awaitable<void> SessionStore::savePreparingExports(Session session, Output::Preparation preparation)
{
    co_await prepareExports(std::move(session), true, Scope::full, preparation);
}

Awaitable<void> SessionStore::publishPreparingExports(Session session, Output::Preparation preparation)
{
    co_await prepareExports(std::move(session), false, Scope::full, preparation);
}

Awaitable<void> SessionStore::publishMoviePreparingExports(Session session)
{
    co_await prepareExports(std::move(session), false, Scope::movieOnly, Output::Preparation::complete);
}

Awaitable<void> SessionStore::publishPromptPreparingExports(Session session, Output::Preparation preparation)
{
    co_await prepareExports(std::move(session), false, Scope::promptAndCaptures, preparation);
}

Awaitable<void> SessionStore::prepareExports(
    Session session, bool saving, Scope scope, Output::Preparation preparation)
{
    assert(platform::MainLoop::shared().isCurrent() && "export preparation runs on the main loop");
    Path folder = directory(session.id);

    // The checks before any copying; a failure here is not retried.
    std::string stage = metadataStage;
    std::string identity;
    std::int64_t revision = 0;
    bool withExports = false;
    try {
        requireOwned(session.id);
        if (saving) {
            m_database->save(session);
        }
        std::optional<std::int64_t> stored = m_database->revision(session.id);
        if (!stored) {
            throw CocoaError(CocoaError::Code::fileNoSuchFile);
        }
        revision = *stored;
        stage = sourceIdentityStage;
        identity = SessionExports::identity(folder);
        stage = destinationProbeStage;
        if (m_exports) {
            static_cast<void>(m_exports->relocateUnavailablePublication(session, folder, false));
        }
        withExports = m_exports != nullptr;
    } catch (...) {
        recordExportFailure(session.id, std::current_exception(), stage);
        throw;
    }
    removeLeftovers(folder);

    std::optional<AttemptFailure> failure
        = co_await publishOnce(session, identity, revision, withExports, scope, preparation);
    if (!failure) {
        co_return;
    }

    std::exception_ptr error = failure->error;
    if (holds<CancellationError>(error) || isStale(error)) {
        recordExportFailure(session.id, error, failure->stage);
        std::rethrow_exception(error);
    }
    bool moved = false;
    if (m_exports) {
        try {
            moved = m_exports->relocateUnavailablePublication(session, folder, isDestination(error));
        } catch (...) {
            recordExportFailure(session.id, std::current_exception(), failure->stage);
            throw;
        }
    }
    if (!moved) {
        recordExportFailure(session.id, error, failure->stage);
        std::rethrow_exception(unwrapped(error));
    }

    // The export moved to a new folder: exactly one more attempt, with the same checks' values.
    std::optional<AttemptFailure> second
        = co_await publishOnce(session, identity, revision, withExports, scope, preparation);
    if (second) {
        recordExportFailure(session.id, second->error, second->stage);
        std::rethrow_exception(second->error);
    }
}

Awaitable<std::optional<SessionStore::AttemptFailure>> SessionStore::publishOnce(Session session,
    std::string identity, std::int64_t revision, bool withExports, Scope scope, Output::Preparation preparation)
{
    Path folder = directory(session.id);

    // The copying runs off the main loop, on copies of the session and the folder path; it never
    // touches the store.
    auto outcome = std::make_shared<PreparationOutcome>();
    auto preparing = std::make_shared<platform::Task<void>>();
    auto park = [outcome, preparing, session, folder, withExports, scope, preparation](
                    platform::Continuation<void> finished) {
        *preparing = platform::Task<void>::detached(
            [outcome, finished, session, folder, withExports, scope, preparation]() -> Awaitable<void> {
                try {
                    platform::checkCancellation();
                    if (withExports) {
                        outcome->publication = SessionExports::prepare(
                            session, folder, [] { return platform::isTaskCancelled(); }, scope, preparation);
                    }
                } catch (...) {
                    outcome->error = std::current_exception();
                }
                finished.resume();
                co_return;
            });
        // The handler below is posted, so the copy could start before it runs: a caller cancelled
        // already is passed on now, and the copying stops before it begins.
        if (platform::isTaskCancelled()) {
            preparing->cancel();
        }
    };
    // A cancellation of the waiting task reaches the copying only while the call waits for it.
    auto forwardCancellation = [preparing](platform::Continuation<void>) { preparing->cancel(); };
    co_await platform::withContinuation<void>(park, forwardCancellation);

    if (outcome->error) {
        co_return AttemptFailure(classifyPreparationError(outcome->error), prepareStage);
    }
    const std::optional<SessionExports::Publication>& publication = outcome->publication;

    // Whatever happens from here on, the staged copy goes.
    std::string stage = validateRevisionStage;
    std::optional<AttemptFailure> failure;
    try {
        platform::checkCancellation();
        if (!isOwnedDirectory(folder) || SessionExports::identity(folder) != identity) {
            throw PublicationFailure::stale();
        }
        std::optional<std::int64_t> current = m_database->revision(session.id);
        if (!current || *current != revision) {
            throw PublicationFailure::stale();
        }
        stage = commitStage;
        // The record goes before the commit begins: a process killed during or after the commit
        // must not leave a failure record beside an export that holds this revision. A failed
        // commit writes it again.
        removeExportFailureRecord(folder);
        if (publication) {
            try {
                publication->commit();
            } catch (...) {
                throw PublicationFailure::destination(std::current_exception());
            }
        }
    } catch (...) {
        failure.emplace(std::current_exception(), stage);
    }
    if (publication) {
        publication->discard();
    }
    co_return failure;
}

void SessionStore::removeLeftovers(const Path& folder) noexcept
{
    // The files this store writes atomically into a session folder, all on the main thread.
    SessionExports::removeLeftovers(folder, [](std::string_view name) {
        return name == exportFailureName || name == processingMarker || name == internalPromptName
            || (name.starts_with(drawingPrefix) && name.ends_with(".jpg"));
    });
}

void SessionStore::recordExportFailure(const UUID& id, std::exception_ptr error, const std::string& stage) noexcept
{
    Path folder = directory(id);
    // Written only into a folder of ours: through a link named like the session the record would
    // land in whatever folder the link names.
    if (!isOwnedDirectory(folder)) {
        return;
    }
    ErrorDescription description = describe(unwrapped(error));
    try {
        platform::Json record = platform::Json::object();
        record["at"] = m_clock->date().timeIntervalSince1970();
        record["cancelled"] = description.cancelled;
        record["code"] = description.code;
        record["domain"] = description.domain;
        record["stage"] = stage;
        files::writeFile(folder / exportFailureName, platform::writeJson(record), files::WriteOption::atomic);
    } catch (const std::exception&) {
        // The record is a diagnostic; the error it describes is thrown all the same.
    }
}

} // namespace orvek
