// Exit error report: the end-of-program handler that prints a pending run-time error's number
// and place, then its class and meaning.
#include "exit_report/exit_report.h"

#include "exit_report/error_messages.h"
#include "platform/platform.h"
#include "support/console.h"
#include "support/short_string.h"

namespace exit_report {

using support::ShortString;

void InstallExitReport()
{
    platform::AddExitHandler(ReportRunError);
}

// Runs inside the fault signal handler too: everything here composes ShortStrings on the stack
// and writes them straight to the console.
void ReportRunError() noexcept
{
    std::uint32_t Address = platform::ErrorAddress();
    if (Address == 0) return;
    std::int32_t Number = platform::ErrorNumber();

    support::Say("Error number " + support::PadLeft(support::IntStr(Number), '0', 3));
    std::string_view File;
    std::uint32_t Line = 0;
    if (platform::LocateErrorAddress(Address, File, Line)) {
        support::SayLine(" in " + ShortString(File) + ", line " + support::GroupedInt(static_cast<std::int32_t>(Line)));
    } else {
        support::SayLine(" at " + support::HexLong(Address));
    }

    // Numbers outside the known classes stay pending for the platform's own report.
    std::string_view Class = ErrorClassOf(Number);
    if (Class.empty()) return;
    support::SayLine(ShortString(Class) + ErrorMessageOf(Number));
    platform::ClearErrorAddress();
}

} // namespace exit_report
