// Windows only, through the platform contract: paths in the tree reach the entries their listings
// gave, names the Win32 path rules would rewrite included ("a.txt." beside "a.txt", "sub." beside
// "sub", "con"), while the paths the user names still follow those rules.
#include "platform/platform.h"
#include "platform/windows/host_directories.h"

#include "tests/support/program_paths.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace testing_support;

// The entry a single-name pattern gives, or none.
struct Looked {
    bool Found = false;
    std::string Name;
    std::int32_t Size = 0;
    platform::HostIdentity Identity;
};

Looked Look(const std::string& Pattern)
{
    platform::Listing* Handle = nullptr;
    platform::ListedEntry Entry;
    Looked Result;
    if (platform::FindFirst(Pattern, platform::AttrAll, Handle, Entry) != 0) return Result;
    Result = Looked{true, std::string(Entry.Name), Entry.Size, Entry.Identity};
    platform::FindClose(Handle);
    return Result;
}

class TreePathsTest : public PlatformTree {
protected:
    void SetUp() override
    {
        PlatformTree::SetUp();
        WriteBytes("lib/a.txt", "plain");
        WriteBytes("lib/a.txt.", "dotted!");
        WriteBytes("lib/sub/f.txt", "in sub");
        WriteBytes("lib/sub./f.txt", "in sub-dot");
        WriteBytes("lib/con/f.txt", "in con");
        LibPath = ProgramPath("lib").View();
        ASSERT_TRUE(platform::ConfineTreeTo(LibPath));
    }

    // Binds the directory Name of lib as the scan does when it enters it, by the link its
    // listing gave.
    void Enter(const std::string& Name) const
    {
        platform::Listing* Handle = nullptr;
        platform::ListedEntry Entry;
        ASSERT_EQ(platform::FindFirst(LibPath + "\\*.*", platform::AttrAll, Handle, Entry), 0);
        bool Bound = false;
        do {
            if (Entry.Name != Name) continue;
            platform::BindDirectory(LibPath + "\\" + Name, Entry.Link);
            Bound = true;
        } while (!Bound && platform::FindNext(Handle, Entry) == 0);
        platform::FindClose(Handle);
        ASSERT_TRUE(Bound) << Name;
    }

    std::string LibPath;
};

TEST_F(TreePathsTest, ASingleNameIsFoundAsWrittenBesideTheNameThePathRulesWouldMake)
{
    struct Case {
        const char* Pattern;  // below lib, in any letter case
        const char* Name;
        std::int32_t Size;
    } const Cases[] = {
        {"A.TXT.", "a.txt.", 7},
        {"a.txt.", "a.txt.", 7},
        {"A.TXT", "a.txt", 5},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Pattern);
        Looked Entry = Look(LibPath + "\\" + C.Pattern);
        ASSERT_TRUE(Entry.Found);
        EXPECT_EQ(Entry.Name, C.Name);
        EXPECT_EQ(Entry.Size, C.Size);
    }
}

TEST_F(TreePathsTest, ABoundDirectoryIsListedReadAndLookedAtAsItself)
{
    Enter("sub");
    Enter("sub.");
    Enter("con");
    const Looked Lib = Look(LibPath + "\\.");
    ASSERT_TRUE(Lib.Found);
    struct Case {
        const char* Dir;       // the scan's path below lib, upper-cased
        const char* Contents;  // of its f.txt
    } const Cases[] = {{"SUB", "in sub"}, {"SUB.", "in sub-dot"}, {"CON", "in con"}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Dir);
        const std::string Dir = LibPath + "\\" + C.Dir;
        Looked File = Look(Dir + "\\F.TXT");
        ASSERT_TRUE(File.Found);
        EXPECT_EQ(File.Size, static_cast<std::int32_t>(std::string(C.Contents).size()));
        platform::File Read;
        ASSERT_TRUE(platform::OpenFile(Dir + "\\F.TXT", platform::OpenMode::ReadTreeRegular, Read));
        char Bytes[32] = {};
        std::int64_t Got = platform::ReadFile(Read, Bytes, sizeof Bytes);
        platform::CloseFile(Read);
        EXPECT_EQ(std::string(Bytes, Got > 0 ? static_cast<std::size_t>(Got) : 0), C.Contents);
        // "." is the directory itself, ".." the tree's root.
        Looked Self = Look(Dir + "\\.");
        Looked Parent = Look(Dir + "\\..");
        ASSERT_TRUE(Self.Found && Parent.Found);
        EXPECT_EQ(Parent.Identity, Lib.Identity);
        EXPECT_NE(Self.Identity, Lib.Identity);
    }
    EXPECT_NE(Look(LibPath + "\\SUB\\.").Identity, Look(LibPath + "\\SUB.\\.").Identity);
}

// The paths the user names are read as every Windows program reads them: "sub." there is "sub".
TEST_F(TreePathsTest, APathTheUserNamesFollowsThePathRulesEvenBelowABoundDirectory)
{
    Enter("sub.");
    platform::File Read;
    ASSERT_TRUE(platform::OpenFile(LibPath + "\\SUB.\\F.TXT", platform::OpenMode::Read, Read));
    char Bytes[32] = {};
    std::int64_t Got = platform::ReadFile(Read, Bytes, sizeof Bytes);
    platform::CloseFile(Read);
    EXPECT_EQ(std::string(Bytes, Got > 0 ? static_cast<std::size_t>(Got) : 0), "in sub");
}

// The root as the user wrote it, in any letter case, is reached as the file system spells it:
// each path below then names its components as they are stored.
TEST_F(PlatformTree, TheRootIsBoundToItsStoredSpelling)
{
    WriteBytes("Lib Root/Sub/f.txt", "f");
    std::string Stored = Backslashed(HostPath("Lib Root"));
    for (const std::string& Written : {Stored, Upper(Stored)}) {
        SCOPED_TRACE(Written);
        ASSERT_TRUE(platform::ConfineTreeTo(Written));
        platform::Listing* Handle = nullptr;
        platform::ListedEntry Entry;
        ASSERT_EQ(platform::FindFirst(Written + "\\*.*", platform::AttrAll, Handle, Entry), 0);
        std::wstring_view Directory = platform::windows_host::DirectoryPath(Entry.Link.Directory);
        platform::FindClose(Handle);
        EXPECT_TRUE(Directory.ends_with(L"\\Lib Root")) << std::string(Directory.begin(), Directory.end());
    }
}

} // namespace
