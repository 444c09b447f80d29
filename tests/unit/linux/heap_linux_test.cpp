// The Linux heap: the large heap of a big catalogue lies in memory marked for the kernel's huge
// pages, blocks of a few hundred KiB included, and its later stretches are made ready before use.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The VmFlags line of the mapping that holds Address, from /proc/self/smaps; empty when none does.
std::string MappingFlagsOf(const void* Address)
{
    auto Wanted = reinterpret_cast<std::uintptr_t>(Address);
    std::ifstream Maps("/proc/self/smaps");
    std::string Line;
    bool Inside = false;
    while (std::getline(Maps, Line)) {
        std::uintptr_t Start = 0;
        std::uintptr_t End = 0;
        char Dash = 0;
        std::istringstream Range(Line);
        if (Range >> std::hex >> Start >> Dash >> End && Dash == '-' && Line.find(':') > Line.find(' ')) {
            Inside = Wanted >= Start && Wanted < End;
            continue;
        }
        if (Inside && Line.starts_with("VmFlags:")) return Line;
    }
    return {};
}

bool HasFlag(const std::string& Flags, const std::string& Flag)
{
    return (Flags + " ").find(" " + Flag + " ") != std::string::npos;
}

// Why the heap keeps the C library's own shape in this process; empty when it takes large steps.
std::string WhyLibraryHeap()
{
#if defined(__SANITIZE_ADDRESS__)
    return "the sanitizer's allocator keeps a heap of its own";
#endif
    struct rlimit Space;
    struct rlimit Data;
    if (::getrlimit(RLIMIT_AS, &Space) != 0 || Space.rlim_cur != RLIM_INFINITY || ::getrlimit(RLIMIT_DATA, &Data) != 0 ||
        Data.rlim_cur != RLIM_INFINITY) {
        return "a process with limited memory keeps the C library's own heap steps";
    }
    return {};
}

// Whether every page of the block is in memory.
bool Resident(const char* Block, std::size_t Length)
{
    const std::uintptr_t Page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::uintptr_t From = reinterpret_cast<std::uintptr_t>(Block) & ~(Page - 1);
    std::uintptr_t To = reinterpret_cast<std::uintptr_t>(Block) + Length;
    std::vector<unsigned char> Pages((To - From + Page - 1) / Page);
    if (::mincore(reinterpret_cast<void*>(From), To - From, Pages.data()) != 0) return false;
    for (unsigned char Each : Pages) {
        if ((Each & 1) == 0) return false;
    }
    return true;
}

TEST(HeapLinux, ALargeHeapLiesInMemoryMarkedForHugePages)
{
    if (std::string Why = WhyLibraryHeap(); !Why.empty()) GTEST_SKIP() << Why;
    struct stat Info;
    if (::stat("/sys/kernel/mm/transparent_hugepage", &Info) != 0) GTEST_SKIP() << "this kernel has no transparent huge pages";
    {
        // 48 MiB in blocks as the catalogue takes them: entry chunks of 32 KiB, text of 256 KiB.
        std::vector<std::unique_ptr<char[]>> Blocks;
        for (int I = 0; I < 1024; ++I) Blocks.push_back(std::make_unique<char[]>(32 * 1024));
        for (int I = 0; I < 64; ++I) Blocks.push_back(std::make_unique<char[]>(256 * 1024));
        for (std::size_t At : {std::size_t{900}, Blocks.size() - 2}) {
            SCOPED_TRACE(At);
            std::string Flags = MappingFlagsOf(Blocks[At].get());
            ASSERT_FALSE(Flags.empty());
            EXPECT_TRUE(HasFlag(Flags, "hg")) << Flags;
        }
    }
}

TEST(HeapLinux, LaterStretchesAreMadeReadyWithoutChangingWhatTheyHold)
{
    if (std::string Why = WhyLibraryHeap(); !Why.empty()) GTEST_SKIP() << Why;
    // Blocks of 256 KiB, each written at once, until the heap has grown a few stretches; then
    // the room the last growth left above the last block is never touched by the test.
    constexpr std::size_t BlockBytes = 256 * 1024;
    constexpr std::uintptr_t HugePage = 2 * 1024 * 1024;
    std::vector<std::unique_ptr<char[]>> Blocks;
    int Growths = 0;
    std::uintptr_t Break = 0;
    while (Growths < 4 && Blocks.size() < 4096) {
        auto Before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
        Blocks.emplace_back(new char[BlockBytes]);
        std::memset(Blocks.back().get(), 'A' + Blocks.size() % 26, BlockBytes);
        Break = reinterpret_cast<std::uintptr_t>(::sbrk(0));
        if (Break != Before) ++Growths;
    }
    ASSERT_EQ(Growths, 4);
    // Above the page that holds the last block's end (and the free room's own header), in
    // whole huge pages, since touching one byte may bring in a huge page around it.
    std::uintptr_t LastEnd = reinterpret_cast<std::uintptr_t>(Blocks.back().get()) + BlockBytes;
    std::uintptr_t From = (LastEnd + 4096 + HugePage - 1) & ~(HugePage - 1);
    ASSERT_LT(From, Break);
    auto GiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Resident(reinterpret_cast<const char*>(From), Break - From) && std::chrono::steady_clock::now() < GiveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(Resident(reinterpret_cast<const char*>(From), Break - From));
    for (std::size_t I = 0; I < Blocks.size(); ++I) {
        SCOPED_TRACE(I);
        std::string Expected(BlockBytes, static_cast<char>('A' + (I + 1) % 26));
        ASSERT_EQ(std::string_view(Blocks[I].get(), BlockBytes), Expected);
    }
}

} // namespace
