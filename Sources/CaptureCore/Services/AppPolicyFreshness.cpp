/*
 * Tracks how long the policy has gone without a successful check, using a small receipt file that
 * carries the times across launches. Construction loads the receipt or creates it, each query
 * advances the observed time and saves it now and then, and a reported verification resets the
 * count and clears the corrupt state. Two flags, one for an unreadable receipt and one for a
 * failed write, make queries answer blocked.
 */
#include "CaptureCore/Services/AppPolicyFreshness.h"

#include "Platform/Files/BoundedRead.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/JsonCoding.h"

#include <cerrno>
#include <sys/stat.h>

namespace orvek {

namespace {

// A receipt is three numbers; anything much larger is not one.
constexpr std::size_t maximumReceiptBytes = 4096;

// Whether something is at the path. A path that cannot be looked at for another reason than
// "nothing there" (no permission) counts as an existing item that does not read.
bool receiptItemExists(const std::filesystem::path& path)
{
    // lstat does not follow links, so a dangling link counts as an existing item and is not
    // mistaken for a first launch.
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

} // namespace

AppPolicyFreshness::AppPolicyFreshness(std::filesystem::path url, platform::Date now)
    : m_url(std::move(url))
    , m_receipt { now, std::nullopt, now }
    , m_lastPersisted(now)
{
    if (!receiptItemExists(m_url)) {
        // Saved at once so that a later launch counts from this first launch and not from its own
        // start.
        write();
        return;
    }
    auto bytes = platform::files::readBoundedFile(m_url, maximumReceiptBytes);
    if (!bytes) {
        m_corrupt = true;
        return;
    }
    try {
        platform::Json json = platform::parseJson(*bytes);
        // Decoded into a local first, so a failure halfway leaves m_receipt with its starting
        // values and not a mixture.
        Receipt receipt;
        receipt.firstLaunch = platform::decodeField<platform::Date>(json, "firstLaunch");
        receipt.verified = platform::decodeOptionalField<platform::Date>(json, "verified");
        receipt.observed = platform::decodeField<platform::Date>(json, "observed");
        m_receipt = receipt;
    } catch (const std::exception&) {
        m_corrupt = true;
    }
}

bool AppPolicyFreshness::isBlocked(platform::Date now)
{
    bool rolledBack = now.timeIntervalSinceReferenceDate
        < m_receipt.observed.timeIntervalSinceReferenceDate - rollbackTolerance;
    // Observed time only moves forward here, so a clock set back slightly does not lengthen the
    // grace period.
    if (now > m_receipt.observed) {
        m_receipt.observed = now;
    }
    if (now.timeIntervalSince(m_lastPersisted) >= persistInterval && !m_corrupt) {
        write();
        // Moves on even when the write failed, so the next attempt from here waits another 60 s.
        m_lastPersisted = now;
    }
    if (m_corrupt || !m_durable || rolledBack) {
        return true;
    }
    platform::Date reference = m_receipt.verified.value_or(m_receipt.firstLaunch);
    // The limit itself blocks: never verified, an application first run at 0 is allowed at 86399 s
    // and blocked at 86400 s.
    return m_receipt.observed.timeIntervalSince(reference) >= grace;
}

void AppPolicyFreshness::verified(platform::Date now)
{
    m_corrupt = false;
    m_receipt.verified = now;
    // Assigned even when now is earlier than the old value, which is how a clock that was set back
    // becomes accepted again.
    m_receipt.observed = now;
    write();
}

void AppPolicyFreshness::write()
{
    try {
        platform::files::createDirectory(m_url.parent_path(), platform::files::IntermediateDirectories::create);
    } catch (const std::exception&) {
        m_durable = false;
        return;
    }
    std::string bytes;
    try {
        platform::Json json = platform::Json::object();
        json["firstLaunch"] = m_receipt.firstLaunch.timeIntervalSinceReferenceDate;
        if (m_receipt.verified) {
            json["verified"] = m_receipt.verified->timeIntervalSinceReferenceDate;
        }
        json["observed"] = m_receipt.observed.timeIntervalSinceReferenceDate;
        bytes = platform::writeJson(json);
    } catch (const std::exception&) {
        m_durable = false;
        return;
    }
    try {
        platform::files::writeFile(m_url, bytes, platform::files::WriteOption::atomic);
        // A later successful write lifts the block that a failed one caused.
        m_durable = true;
    } catch (const std::exception&) {
        m_durable = false;
    }
}

} // namespace orvek
