// The Electron host's method dispatch: the table of names, the policy gate, unknown names, the
// value forms and the session argument, through the host's own command().

#include "OrvekNative/Bridge/ElectronHost.h"
#include "OrvekNative/Bridge/ElectronRequest.h"
#include "OrvekNative/Shell/LocalError.h"

#include "ElectronHostTestSupport.h"
#include "Platform/Core/DomainError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <sqlite3.h>

namespace orvek {
namespace {

using platform::Json;

// Sends names and values through the host's command path and checks the result or the error that
// comes back. The tests cover the stages of a request: the policy gate, the lookup of the name,
// the reading of the value, the search for the session and an error raised by the store. The
// gate's refusals are recognised as domain errors, while unknown names and unavailable sessions
// are local errors told apart by their text. Gate tests set the model's update flag and access
// check, and sessions of a chosen age are placed in the store to test retention.
class ElectronHostDispatchTest : public testing::ElectronHostCommandFixture {
protected:
    // A stored session created `age` seconds ago, kept for `retentionDays`.
    Session sessionAged(double age, std::int64_t retentionDays)
    {
        // The creation time is set back from the scheduler's clock, so a session can stand at the
        // edge of its expiry without any waiting.
        Session session(scheduler.clock()->date().addingTimeInterval(-age));
        session.retentionDays = retentionDays;
        session.duration = 5;
        session.state = "ready";
        store->create(session);
        return session;
    }

    // The policy error's description, checking its domain and code; "" for anything else.
    static std::string policyDescription(const Answer& answer)
    {
        if (!answer.error) {
            return "";
        }
        try {
            std::rethrow_exception(answer.error);
        } catch (const platform::DomainError& error) {
            EXPECT_EQ(error.domain(), "Orvek.Policy");
            EXPECT_EQ(error.code(), 1);
            // The text is copied into the returned string before the exception goes away.
            return error.what();
        } catch (...) {
            // An empty answer covers both success and an error of another type, so callers learn
            // only that the gate did not refuse.
            return "";
        }
    }
};

const std::string unknownOperation = "Unknown native operation.";
const std::string unavailable = "This recording is no longer available.";
const std::string unverified
    = "Orvek couldn\u2019t verify its update settings for 24 hours. Connect to the internet and try again.";
const std::string updateRequired = "Update Orvek to continue.";

TEST_F(ElectronHostDispatchTest, TheTableHoldsSeventyTwoDistinctNamesAndEveryRecoveryName)
{
    auto names = ElectronHost::methodNames();
    // This has to stop the test on failure, because the fixed positions read below would lie past
    // the end of a shorter table.
    ASSERT_EQ(names.size(), 72u);
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 72u);
    EXPECT_EQ(names.front(), "recordingSurfacePresented");
    // Pinned positions make the order part of the check: a name inserted before one of them shifts
    // it and fails here.
    EXPECT_EQ(names[26], "detail");
    EXPECT_EQ(names[69], "asset");
    EXPECT_EQ(names.back(), "shutdown");
    const auto& recovery = ElectronHost::recoveryCommands();
    EXPECT_EQ(recovery.size(), 16u);
    for (const auto& name : recovery) {
        // A recovery name absent from the table would pass the gate only to be answered as an
        // unknown operation.
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
}

TEST_F(ElectronHostDispatchTest, NamesMatchWholeAndCaseSensitively)
{
    // Near misses: other case, a trailing space, a prefix of "detail" and the empty name. Trimming
    // or prefix matching would let some of them through.
    for (const char* name : { "noSuchMethod", "Snapshot", "SNAPSHOT", "snapshot ", "detai", "" }) {
        auto answer = command(name);
        EXPECT_TRUE(answer.threw<LocalError>()) << name;
        EXPECT_EQ(answer.message(), unknownOperation) << name;
    }
    for (const char* name : { "snapshot", "productReady" }) {
        auto answer = command(name);
        ASSERT_TRUE(answer.result) << name << ": " << answer.message();
        // Both names answer the full snapshot. The comparison takes a second one, so it needs the
        // state to stay the same in between.
        EXPECT_EQ(*answer.result, host->snapshot()) << name;
    }
}

TEST_F(ElectronHostDispatchTest, ThePolicyGateComesBeforeTheNameAndLetsOnlyRecoveryNamesThrough)
{
    struct Case {
        bool updateRequired;
        bool unverifiedFor24Hours;
        std::string description;
    };
    // When both conditions hold, the unverified settings are reported and not the required update,
    // as the third case shows.
    for (const auto& blocked : {
             Case { true, false, updateRequired },
             Case { false, true, unverified },
             Case { true, true, unverified },
         }) {
        SCOPED_TRACE(blocked.description);
        model->updateRequired = blocked.updateRequired;
        // The flag is copied into the function, because the model keeps the function after the
        // loop and its cases are gone.
        model->policyAccessCheck = [unverifiedFor24Hours = blocked.unverifiedFor24Hours] { return unverifiedFor24Hours; };
        EXPECT_EQ(policyDescription(command("noSuchMethod")), blocked.description);
        EXPECT_EQ(policyDescription(command("setting", Json { { "key", "retentionDays" }, { "value", 7 } })),
            blocked.description);
        // The gate also comes before the session argument is looked at.
        EXPECT_EQ(policyDescription(command("detail", Json("not-a-session"))), blocked.description);
        // These commands may still fail for reasons of their own; the empty description says only
        // that the policy did not stop them.
        for (const char* name : { "stop", "pause", "shutdown" }) {
            EXPECT_EQ(policyDescription(command(name)), "") << name;
        }
        EXPECT_TRUE(command("snapshot").result);
    }
    // Unblocked again, nothing is refused by the gate.
    model->updateRequired = false;
    model->policyAccessCheck = [] { return false; };
    EXPECT_EQ(command("noSuchMethod").message(), unknownOperation);
    // An absent check counts as not blocked, and calling it must not be attempted.
    model->policyAccessCheck = nullptr;
    EXPECT_EQ(command("noSuchMethod").message(), unknownOperation);
}

TEST_F(ElectronHostDispatchTest, ValueFormsReadNullAsAbsentAndOtherShapesAsNothing)
{
    ElectronRequest none(Json(nullptr));
    EXPECT_FALSE(none.value());
    EXPECT_EQ(none.object(), Json::object());
    EXPECT_FALSE(ElectronRequest().value());

    struct Case {
        Json value;
        std::optional<std::string> string;
        std::optional<bool> boolean;
        std::optional<std::int64_t> integer;
        std::optional<double> number;
    };
    // A number reads as an integer only if it is whole and fits in 64 signed bits: 5.0 gives 5,
    // while 5.5 and 1e300 give nothing. The largest unsigned value does not fit either, and as a
    // double it rounds to 2 to the power 64, as does the literal beside it. Text and booleans are
    // not converted to numbers.
    for (const auto& form : {
             Case { Json("7"), "7", {}, {}, {} },
             Case { Json(true), {}, true, {}, {} },
             Case { Json(5), {}, {}, 5, 5.0 },
             Case { Json(5.0), {}, {}, 5, 5.0 },
             Case { Json(5.5), {}, {}, {}, 5.5 },
             Case { Json(1e300), {}, {}, {}, 1e300 },
             Case { Json(std::numeric_limits<std::uint64_t>::max()), {}, {}, {}, 18446744073709551615.0 },
             Case { Json::array({ 1 }), {}, {}, {}, {} },
         }) {
        SCOPED_TRACE(form.value.dump());
        ElectronRequest request(form.value);
        EXPECT_EQ(request.string(), form.string);
        EXPECT_EQ(request.boolean(), form.boolean);
        EXPECT_EQ(request.integer(), form.integer);
        EXPECT_EQ(request.number(), form.number);
        // Not an object: read as the empty one.
        EXPECT_EQ(request.object(), Json::object());
        // Asking a value that is not an object for a key gives nothing instead of throwing.
        EXPECT_FALSE(request.string("sessionID"));
        // The same forms under a key of an object.
        ElectronRequest keyed(Json { { "key", form.value } });
        EXPECT_EQ(keyed.string("key"), form.string);
        EXPECT_EQ(keyed.boolean("key"), form.boolean);
        EXPECT_EQ(keyed.integer("key"), form.integer);
        EXPECT_EQ(keyed.number("key"), form.number);
        // Without a key the whole value is read, and here that is an object, not text.
        EXPECT_FALSE(keyed.string());
    }
    // Through the dispatcher, null is the absent value: no session argument.
    EXPECT_EQ(command("detail", Json(nullptr)).message(), command("detail").message());
    EXPECT_EQ(command("detail", Json(nullptr)).message(), unavailable);
    EXPECT_TRUE(command("snapshot", Json(nullptr)).result);
}

TEST_F(ElectronHostDispatchTest, TheSessionArgumentFindsOnlyStoredSessionsWithinTheirRetention)
{
    Session kept = sessionAged(0, 30);
    // A retention of 0 means no expiry; read as zero days it would make this session expire at
    // once.
    Session forever = sessionAged(86'400.0 * 365 * 20, 0);
    // One day is 86,400 seconds. At an age of 86,399 the session is still found, and at exactly
    // 86,400 it is gone, so the age must be strictly below the limit.
    Session lastSecond = sessionAged(86'400.0 - 1, 1);
    Session expiredNow = sessionAged(86'400.0, 1);
    Session expired = sessionAged(86'400.0 * 31, 30);
    Session deleted = sessionAged(0, 30);
    // Its age and retention match those of the kept session, so only the deletion can explain why
    // it is not found.
    store->delete_(deleted.id);

    std::string upper = kept.id.uuidString();
    std::string lower = upper;
    // The parameter is unsigned because tolower is undefined for negative character values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    struct Case {
        const char* name;
        Json value;
        std::optional<platform::UUID> found; // nothing: "This recording is no longer available."
    };
    for (const auto& argument : {
             Case { "a string", Json(upper), kept.id },
             Case { "an object", Json { { "sessionID", upper }, { "title", "x" } }, kept.id },
             Case { "lower case", Json(lower), kept.id },
             Case { "lower case in an object", Json { { "sessionID", lower } }, kept.id },
             Case { "retention 0, twenty years old", Json(forever.id.uuidString()), forever.id },
             Case { "one second before expiry", Json(lastSecond.id.uuidString()), lastSecond.id },
             Case { "an object without sessionID", Json { { "id", upper } }, std::nullopt },
             Case { "a sessionID that is not text", Json { { "sessionID", 7 } }, std::nullopt },
             Case { "a number", Json(7), std::nullopt },
             Case { "a malformed UUID", Json(upper.substr(1)), std::nullopt },
             Case { "braces", Json("{" + upper + "}"), std::nullopt },
             Case { "a deleted session", Json(deleted.id.uuidString()), std::nullopt },
             Case { "expiring this very second", Json(expiredNow.id.uuidString()), std::nullopt },
             Case { "past its retention", Json { { "sessionID", expired.id.uuidString() } }, std::nullopt },
         }) {
        SCOPED_TRACE(argument.name);
        auto answer = command("detail", argument.value);
        if (argument.found) {
            ASSERT_TRUE(answer.result) << answer.message();
            // The reply carries the identifier as uuidString writes it, so a lower-case argument
            // is compared with that form and not with its own spelling.
            EXPECT_EQ((*answer.result)["id"], argument.found->uuidString());
        } else {
            // Malformed, missing, deleted and expired all give the same error, so the caller
            // cannot tell them apart.
            EXPECT_TRUE(answer.threw<LocalError>());
            EXPECT_EQ(answer.message(), unavailable);
        }
    }
}

TEST_F(ElectronHostDispatchTest, AStoreReadErrorPassesThroughUnchanged)
{
    Session session = storedSession();
    // The index's record table goes away behind the store's back.
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store->databaseURL().c_str(), &database, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Renaming the table leaves a valid database in which the lookup fails, which is a read error
    // and not merely a missing row.
    EXPECT_EQ(sqlite3_exec(database, "ALTER TABLE session_details RENAME TO details_gone", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(database);

    std::exception_ptr direct;
    try {
        (void)model->sessionDetail(session.id);
    } catch (...) {
        // The model is asked directly first, to have the store's own error for comparison with
        // what the dispatcher passes on.
        direct = std::current_exception();
    }
    ASSERT_TRUE(direct);
    auto answer = command("detail", Json(session.id.uuidString()));
    ASSERT_TRUE(answer.error);
    Answer expected { std::nullopt, direct };
    EXPECT_EQ(answer.message(), expected.message());
    // A store that cannot be read must not look like a recording that is gone.
    EXPECT_NE(answer.message(), unavailable);
    try {
        std::rethrow_exception(direct);
    } catch (const std::exception& original) {
        try {
            std::rethrow_exception(answer.error);
        } catch (const std::exception& passed) {
            // The nested handlers keep both exceptions alive at once. For these polymorphic
            // references typeid gives the actual type, so an error wrapped or replaced by another
            // type on the way would show.
            EXPECT_EQ(typeid(passed), typeid(original));
        }
    }
}

} // namespace
} // namespace orvek
