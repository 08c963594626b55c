#pragma once

// Cooperative cancellation of tasks.
//
// A Task (Task.h) carries a cancellation flag. Task::cancel() sets it from any thread; the task's
// code sees it at once through isTaskCancelled(), in the task's own coroutines and in every actor
// call it makes with enter() (Actor.h), which runs in the caller's task the way a Swift actor call
// does. Nothing stops by itself: the task looks at the flag after its waits, and the waits that
// can be cut short (sleep(), withContinuation() with a cancellation handler, AsyncStream::next())
// end early when the flag is set while they wait. A new Task never inherits its creator's flag.
//
// Outside a task (plain handlers on a queue, the main loop's timers) the flag reads false.

#include "Platform/Core/Error.h"

namespace orvek::platform {

// Thrown by sleep() and checkCancellation() when the current task has been cancelled.
class CancellationError : public Error {
public:
    CancellationError();
};

// Whether the task running the calling code has been cancelled; false outside a task.
// Any thread; does not lock.
bool isTaskCancelled();

// Throws CancellationError when isTaskCancelled().
void checkCancellation();

} // namespace orvek::platform
