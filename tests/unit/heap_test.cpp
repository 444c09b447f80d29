// The heap: the measure of the bytes held, the failed-allocation path through the new-handler
// to run-time error 203, nothrow forms that only answer, and the largest-block probe.
#include "platform/platform.h"

#include "exit_report/exit_report.h"
#include "support/console.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <regex>
#include <string>
#include <vector>

namespace {

using testing_support::ChildResult;
using testing_support::Escaped;
using testing_support::RunInChild;

// A request no heap can meet, hidden from the compiler so that it cannot see the size.
volatile std::size_t Impossible = std::size_t{1} << 62;

struct alignas(64) Wide {
    char Bytes[64];
};

TEST(Heap, TheMeasureReturnsToItsValueAfterEveryForm)
{
    struct Case {
        const char* Form;
        std::size_t AtLeast;
        std::function<std::function<void()>()> Take;  // takes a block and gives back its release
    } Cases[] = {
        {"plain", sizeof(long), [] { auto* P = new long(1); return [P] { delete P; }; }},
        {"array", 1000, [] { auto* P = new char[1000]; return [P] { delete[] P; }; }},
        {"zero bytes", 0, [] { auto* P = new char[0]; return [P] { delete[] P; }; }},
        {"nothrow", 300, [] { auto* P = new (std::nothrow) char[300]; return [P] { delete[] P; }; }},
        {"aligned", 64, [] { auto* P = new Wide; return [P] { delete P; }; }},
        {"aligned array", 640, [] { auto* P = new Wide[10]; return [P] { delete[] P; }; }},
        {"aligned nothrow", 64, [] { auto* P = new (std::nothrow) Wide; return [P] { delete P; }; }},
        {"operator new", 5000, [] { void* P = ::operator new(5000); return [P] { ::operator delete(P, 5000); }; }},
        {"vector", 4000, [] {
             auto* P = new std::vector<int>(1000);
             return [P] { delete P; };
         }},
    };
    for (Case& C : Cases) {
        SCOPED_TRACE(C.Form);
        std::int64_t Before = platform::HeapInUse();
        std::function<void()> Release = C.Take();
        std::int64_t Held = platform::HeapInUse() - Before;
        EXPECT_GE(Held, static_cast<std::int64_t>(C.AtLeast));
        EXPECT_GT(Held, 0);
        Release();
        EXPECT_EQ(platform::HeapInUse(), Before);
    }
}

TEST(Heap, AFailedAllocationWithNoHandlerStopsWith203)
{
    ChildResult Child = RunInChild([] {
        exit_report::InstallExitReport();
        std::set_new_handler(nullptr);
        // Called by name: a new-expression whose block is never used may be left out entirely.
        void* Block = ::operator new[](Impossible);
        support::Say(Block == nullptr ? "null" : "block");
    });
    EXPECT_TRUE(std::regex_match(Child.Stdout,
                                 std::regex("Error number 203 in heap\\.cpp, line [0-9,]+\r\nCRITICAL ERROR: Heap overflow error\\.\r\n")))
        << Escaped(Child.Stdout);
    EXPECT_EQ(Child.ExitCode, 203);
}

int HandlerCalls = 0;

TEST(Heap, TheNewHandlerIsCalledBeforeEachRetry)
{
    // The handler gives up after its second call by removing itself: the third failure stops.
    ChildResult Child = RunInChild([] {
        exit_report::InstallExitReport();
        std::set_new_handler([] {
            support::Say("[handler]");
            if (++HandlerCalls == 2) std::set_new_handler(nullptr);
        });
        void* Block = ::operator new(Impossible);
        support::Say(Block == nullptr ? "null" : "block");
    });
    EXPECT_TRUE(Child.Stdout.starts_with("[handler][handler]Error number 203 in heap.cpp")) << Escaped(Child.Stdout);
    EXPECT_EQ(Child.ExitCode, 203);
}

TEST(Heap, NothrowFormsAnswerNullWithoutTheHandler)
{
    ChildResult Child = RunInChild([] {
        std::set_new_handler([] {
            support::Say("[handler]");
            platform::Exit(1);
        });
        std::int64_t Before = platform::HeapInUse();
        void* Plain = ::operator new[](Impossible, std::nothrow);
        void* Raw = ::operator new(Impossible, std::nothrow);
        void* Aligned = ::operator new(Impossible, std::align_val_t{64}, std::nothrow);
        bool AllNull = Plain == nullptr && Raw == nullptr && Aligned == nullptr;
        support::Say(AllNull && platform::HeapInUse() == Before ? "all null" : "not null");
    });
    EXPECT_EQ(Child.Stdout, "all null");
    EXPECT_EQ(Child.ExitCode, 0);
}

TEST(Heap, TheLargestFreeBlockIsProbedButNotKept)
{
    std::int64_t Before = platform::HeapInUse();
    EXPECT_EQ(platform::LargestFreeBlock(262144), 262144U);
    EXPECT_EQ(platform::LargestFreeBlock(0), 0U);
    EXPECT_EQ(platform::HeapInUse(), Before);
}

} // namespace
