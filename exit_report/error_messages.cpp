// The run-time error message table: the class of each number range and the meaning of each
// number the report knows.
#include "exit_report/error_messages.h"

namespace exit_report {

namespace {

// Turns a run-time error number into two texts that the exit report prints side by side: a class
// chosen by fixed number ranges and a message looked up in a constant table. The two lookups are
// independent, so a number can have a class but no row. ReportRunError asks for the class first
// and goes on to the message only when the class is not empty.
struct MessageRow {
    std::int32_t Number;
    std::string_view Message;
};

// A new row outside the ranges in ErrorClassOf would never be printed, because the report stops at
// the empty class. Keep each number to one row: the search takes the first match.
constexpr MessageRow Messages[] = {
    {1, "Invalid function number."},
    {2, "File not found."},
    {3, "Path not found."},
    {4, "Too many open files."},
    {5, "File access denied."},
    {6, "Invalid file handle."},
    {12, "Invalid file access code."},
    {15, "Invalid drive number."},
    {16, "Cannot remove current directory."},
    {17, "Cannot rename across drives."},
    {18, "No More Files."},
    {100, "Disk read error."},
    {101, "Disk write error."},
    {102, "File not assigned."},
    {103, "File not open."},
    {104, "File not open for input."},
    {105, "File not open for output."},
    {106, "Invalid numeric format."},
    {150, "Disk is write-protected."},
    {151, "Unknown unit."},
    {152, "Drive not ready."},
    {153, "Unknown command."},
    {154, "CRC error in data."},
    {155, "Bad drive request structure length."},
    {156, "Disk seek error."},
    {157, "Unknown media type."},
    {158, "Sector not found."},
    {159, "Printer out of paper."},
    {160, "Device write fault."},
    {161, "Device read fault."},
    {162, "Hardware failure."},
    {200, "Division by zero."},
    {201, "Range check error."},
    {202, "Stack overflow error."},
    {203, "Heap overflow error."},
    {204, "Invalid pointer operation."},
    {205, "Floating point overflow."},
    {206, "Floating point underflow."},
    {207, "Invalid floating point operation."},
    {208, "Overlay manager not installed."},
    {209, "Overlay file read error."},
    {210, "Object not initialized."},
    {211, "Call to abstract method."},
    {212, "Stream registration error."},
    {213, "Collection index out of range."},
    {214, "Collection overflow error."},
    {215, "Arithmetic overflow error."},
    {216, "General Protection fault."},
};

} // namespace

std::string_view ErrorClassOf(std::int32_t Number) noexcept
{
    // Both ends are inclusive, and gaps in the table still count: 7 has no row, yet it gives "DOS
    // ERROR: " and then "Unknown Error.".
    if (Number >= 1 && Number <= 18) return "DOS ERROR: ";
    if (Number >= 100 && Number <= 106) return "I/O ERROR: ";
    if ((Number >= 150 && Number <= 162) || (Number >= 200 && Number <= 216)) return "CRITICAL ERROR: ";
    return {};
}

std::string_view ErrorMessageOf(std::int32_t Number) noexcept
{
    // Compares row by row, so the lookup does not depend on the rows being in ascending order.
    for (const MessageRow& Row : Messages) {
        if (Row.Number == Number) return Row.Message;
    }
    return "Unknown Error.";
}

} // namespace exit_report
