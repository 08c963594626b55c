// The output recovery journal: loading fails only with the journal's, JSON or file errors, and a
// loaded ledger persists and loads back unchanged.

#include "DictationCore/AudioOutput/SystemOutputRecoveryJournalStore.h"
#include "FuzzCheck.h"
#include "Platform/Files/FileSystem.h"

using namespace orvek;
namespace files = orvek::platform::files;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SystemOutputRecoveryJournalStore input { fuzz::scratchFolder() / "journal.json" };
    files::writeFile(input.url, fuzz::bytes(data, size), files::WriteOption::plain);
    SystemOutputMuteRecoveryLedger ledger;
    try {
        ledger = input.load();
    } catch (const platform::Error&) {
        return 0;
    }
    SystemOutputRecoveryJournalStore output { fuzz::scratchFolder() / "written.json" };
    output.persist(ledger);
    fuzz::check(output.load() == ledger, "a loaded journal persists and loads back unchanged");
    return 0;
}
