// The Linux heap: the large heap of a big catalogue lies in memory marked for the kernel's huge
// pages, blocks of a few hundred KiB included.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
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

TEST(HeapLinux, ALargeHeapLiesInMemoryMarkedForHugePages)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps a heap of its own";
#endif
    struct stat Info;
    if (::stat("/sys/kernel/mm/transparent_hugepage", &Info) != 0) GTEST_SKIP() << "this kernel has no transparent huge pages";
    struct rlimit Space;
    struct rlimit Data;
    if (::getrlimit(RLIMIT_AS, &Space) != 0 || Space.rlim_cur != RLIM_INFINITY || ::getrlimit(RLIMIT_DATA, &Data) != 0 ||
        Data.rlim_cur != RLIM_INFINITY) {
        GTEST_SKIP() << "a process with limited memory keeps the C library's own heap steps";
    }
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

} // namespace
