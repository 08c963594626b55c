/*
 * Checks how posts reach observers: each stream returned by notifications() queues the later posts
 * of its name until a consumer reads them. Consumers are tasks on the main executor, so they make
 * progress only when the test runs its scheduler. Posts can therefore pile up first and be read
 * afterwards, or a consumer can be left waiting and then cancelled.
 */
#include <gtest/gtest.h>

#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Notifications/NotificationCenter.h"

#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace orvek::platform;

namespace {

// Reads `count` notifications of a stream.
Task<std::vector<Notification>> take(AsyncStream<Notification>& stream, std::size_t count)
{
    // The task refers to the caller's stream and does not own it, so the stream must outlive the
    // task. If the stream ends early, the result holds fewer than `count` notifications.
    return Task<std::vector<Notification>>::spawn(mainExecutor(), [&stream, count]() -> Awaitable<std::vector<Notification>> {
        std::vector<Notification> received;
        while (received.size() < count) {
            auto note = co_await stream.next();
            if (!note)
                break;
            received.push_back(*note);
        }
        co_return received;
    });
}

} // namespace

TEST(NotificationCenterTest, ObserversOfANameReceiveEveryLaterPostInOrder)
{
    TestScheduler scheduler;
    NotificationCenter center;
    center.post("Changed"); // before anyone observes: nobody gets it
    auto first = center.notifications("Changed");
    auto second = center.notifications("Changed");
    auto other = center.notifications("Other");
    EXPECT_EQ(center.observerCount("Changed"), 2u);

    auto a = std::make_shared<int>(1);
    auto b = std::make_shared<int>(2);
    center.post("Changed", a);
    // Posted between two changes, so a mix-up of names would disturb the order checked below.
    center.post("Other", b);
    center.post("Changed", b);
    // Posting from another thread needs no consumer to be waiting.
    std::thread([&] { center.post("Changed"); }).join();

    auto fromFirst = take(first, 3);
    auto fromSecond = take(second, 3);
    auto fromOther = take(other, 1);
    scheduler.runUntilIdle();

    for (auto* task : { &fromFirst, &fromSecond }) {
        const auto received = task->result();
        ASSERT_EQ(received.size(), 3u);
        EXPECT_TRUE(received[0].isObject(a));
        EXPECT_FALSE(received[0].isObject(b));
        EXPECT_TRUE(received[1].isObject(b));
        // The third post came from the other thread and carried no object, so it matches neither a
        // nor b.
        EXPECT_FALSE(received[2].isObject(a));
        EXPECT_EQ(received[2].name, "Changed");
    }
    const auto otherReceived = fromOther.result();
    ASSERT_EQ(otherReceived.size(), 1u);
    EXPECT_TRUE(otherReceived[0].isObject(b));
}

TEST(NotificationCenterTest, ObjectIsHeldWeaklyAndComparedByOwnership)
{
    TestScheduler scheduler;
    NotificationCenter center;
    auto stream = center.notifications("Changed");
    auto object = std::make_shared<int>(7);
    std::weak_ptr<int> watch = object;
    center.post("Changed", object);
    object.reset();
    EXPECT_TRUE(watch.expired()) << "a queued notification must not keep its object alive";

    // An object made later, possibly at the same address, is not the one posted.
    auto later = std::make_shared<int>(7);
    auto received = take(stream, 1);
    scheduler.runUntilIdle();
    ASSERT_EQ(received.result().size(), 1u);
    // The value 7 is the same and the address may be too, so only ownership can tell the two
    // objects apart.
    EXPECT_FALSE(received.result()[0].isObject(later));
    // The posted object is gone, yet the notification must not pass for one that matches null.
    EXPECT_FALSE(received.result()[0].isObject(nullptr));
}

TEST(NotificationCenterTest, AStreamWhoseConsumerIsGoneIsForgotten)
{
    TestScheduler scheduler;
    NotificationCenter center;
    {
        auto stream = center.notifications("Changed");
        EXPECT_EQ(center.observerCount("Changed"), 1u);
    }
    // Destroying the stream is enough to drop its observer; no post is needed to notice it.
    EXPECT_EQ(center.observerCount("Changed"), 0u);

    auto stream = center.notifications("Changed");
    auto waiting = take(stream, 1);
    // Lets the task reach its wait in next(), so that the cancellation hits a consumer that is
    // really waiting.
    scheduler.runUntilIdle();
    waiting.cancel();
    scheduler.runUntilIdle();
    EXPECT_TRUE(waiting.result().empty());
    // The stream object still exists here, so it is the cancelled wait that removed the observer.
    EXPECT_EQ(center.observerCount("Changed"), 0u);
    center.post("Changed"); // no receiver left: nothing to do, nothing fails
}
