#pragma once

// Every process of this test executable keeps the application support root in a folder of its
// own: $ORVEK_APP_SUPPORT_PATH is set before the first test runs. The process-wide stores under
// that root (the permission store among them) are fixed at their first use, by whichever test
// comes first; with the folder set for the whole process, no test reads or writes the user's own
// root, and a suite that checks where the root comes from sees the same folder whichever suites
// ran before it in the same process.

#include <filesystem>

namespace orvek::testing {

// The process's application support root (created; removed when the process exits).
const std::filesystem::path& privateApplicationSupport();

} // namespace orvek::testing
