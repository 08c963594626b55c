// The walkthrough movie task of a session: finish or rebuild "walkthrough.mp4", then republish the
// movie of the export folder (see the block comment in AppModel.h).

#include "OrvekNative/App/AppModel.h"

#include "OrvekNative/Movie/WalkthroughMovie.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Executors.h"

#include <exception>
#include <system_error>

namespace orvek {

namespace {

using MovieFinalizer = std::function<platform::Awaitable<void>(Session, std::filesystem::path)>;

bool movieFolderExists(const std::filesystem::path& directory)
{
    std::error_code ignored;
    return std::filesystem::is_directory(directory, ignored);
}

// The body of one movie task. Holds the model only between two waits, so a model released while
// the movie is made is never kept alive and never touched again.
platform::Awaitable<void> runMovieTask(std::weak_ptr<AppModel> weak, std::vector<platform::Task<void>> earlier,
    MovieFinalizer finalizer, Session session, std::filesystem::path directory,
    std::shared_ptr<WalkthroughMovie> live)
{
    const platform::UUID sessionID = session.id;
    bool failed = false;
    try {
        // Movie work of different sessions never overlaps: wait for every task that existed when
        // this one was made, in that order.
        for (const auto& task : earlier) {
            try {
                co_await task.value();
            } catch (...) {
                // Movie tasks report their own failures; only their end matters here.
            }
        }
        platform::checkCancellation();

        if (finalizer) {
            co_await finalizer(session, directory);
        } else if (live) {
            co_await platform::enter(*live, live->finish(session.duration, session.audioOffset));
        } else {
            co_await WalkthroughMovie::rebuild(session, directory);
        }
        platform::checkCancellation();

        std::shared_ptr<SessionStore> store;
        std::shared_ptr<platform::Clock> clock;
        {
            auto model = weak.lock();
            if (!model) {
                co_return;
            }
            store = model->store();
            clock = model->clock();
        }
        // A session deleted or expired meanwhile gets no export of its movie, and no error.
        std::optional<Session> stored = store->load(sessionID);
        if (stored && stored->expiresAt() > clock->date()) {
            co_await store->publishMoviePreparingExports(*stored);
        }
        if (auto model = weak.lock()) {
            model->movieStates.mutate([&](auto& states) { states.erase(sessionID); });
        }
    } catch (...) {
        failed = true;
    }

    if (failed) {
        // The handed-over writer is this task's alone: cancel it whatever went wrong, so its
        // staging folder goes.
        if (live) {
            co_await platform::enter(*live, live->cancel());
        }
        // A cancelled task, and a session whose folder is gone, leave the state to whoever
        // cancelled or deleted it.
        if (!platform::isTaskCancelled() && movieFolderExists(directory)) {
            AppModel::logger().error("Recording video preparation or publication failed.");
            if (auto model = weak.lock()) {
                model->movieStates.mutate([&](auto& states) { states[sessionID] = AppModel::movieFailedText; });
            }
        }
    }

    if (auto model = weak.lock()) {
        model->movieTasks.erase(sessionID);
        model->reload();
    }
}

} // namespace

void AppModel::createMovie(const Session& session, std::shared_ptr<WalkthroughMovie> live)
{
    const platform::UUID sessionID = session.id;
    if (movieTasks.contains(sessionID) || session.frameCount < 1 || (active && active->id == sessionID)) {
        return;
    }
    const std::filesystem::path directory = store()->directory(sessionID);
    if (!movieFolderExists(directory) || !(session.expiresAt() > clock()->date())) {
        return;
    }

    movieStates.mutate([&](auto& states) { states[sessionID] = moviePreparingText; });
    std::vector<platform::Task<void>> earlier;
    earlier.reserve(movieTasks.size());
    for (const auto& [id, task] : movieTasks) {
        earlier.push_back(task);
    }
    auto task = platform::Task<void>::spawn(platform::mainExecutor(),
        [weak = weak_from_this(), earlier = std::move(earlier), finalizer = movieFinalizer, session, directory,
            live = std::move(live)]() -> platform::Awaitable<void> {
            return runMovieTask(weak, earlier, finalizer, session, directory, live);
        });
    movieTasks[sessionID] = std::move(task);
}

} // namespace orvek
