// The size survey: sizes asked for while a directory is listed are in place once the survey ends,
// whether a helper read them or the caller did, through many directories and a full ring; names
// swapped or removed since their listing; descriptors all given back.
#include "platform/platform.h"
#include "tests/support/program_paths.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::Backslashed;
using testing_support::Upper;

// What a size holds before it is read; a size the survey cannot settle keeps it.
constexpr std::int32_t Unread = -12345;

// Descriptors the process holds now.
int OpenDescriptors()
{
    int Count = 0;
    DIR* Listing = ::opendir("/proc/self/fd");
    if (Listing == nullptr) return -1;
    while (::readdir(Listing) != nullptr) ++Count;
    ::closedir(Listing);
    return Count;
}

// "<Lead><Number><Tail>", built by appending (g++ 12 warns wrongly on some chains of "+").
std::string Numbered(const char* Lead, int Number, const char* Tail = "")
{
    std::string Text(Lead);
    Text.append(std::to_string(Number)).append(Tail);
    return Text;
}

struct Asked {
    std::string HostName;  // stays in place until the survey ends
    std::int32_t Size = Unread;
};

class SizeSurvey : public testing_support::PlatformTree {
protected:
    // Lists a directory and asks for the size of every regular file in it.
    void AskAll(const std::string& Relative, std::vector<Asked>& Sizes)
    {
        platform::Listing* Handle = nullptr;
        platform::ListedEntry Entry;
        std::string Pattern = Upper(Backslashed(HostPath(Relative))) + "\\*.*";
        ASSERT_EQ(platform::FindFirst(Pattern, platform::AttrAll, Handle, Entry), 0);
        std::size_t First = Sizes.size();
        do {
            if ((Entry.Attr & platform::AttrDirectory) == 0) Sizes.push_back(Asked{std::string(Entry.Link.HostName)});
        } while (platform::FindNext(Handle, Entry) == 0);
        for (std::size_t I = First; I < Sizes.size(); ++I) {
            platform::SizeListedFile(Handle, Sizes[I].HostName, &Sizes[I].Size);
        }
        platform::FindClose(Handle);
    }
};

TEST_F(SizeSurvey, SizesAreInPlaceWhenTheSurveyEndsAndEveryDescriptorIsGivenBack)
{
    // More directories than the helper may hold at once, more names than its ring has room for.
    constexpr int Directories = 80;
    constexpr int FilesEach = 120;
    for (int D = 0; D < Directories; ++D) {
        for (int F = 0; F < FilesEach; ++F) {
            std::string Path = Numbered("d", D, "/");
            Path.append(Numbered("f", F, ".txt"));
            WriteBytes(Path, std::string(static_cast<std::size_t>(F % 7), 'x'));
        }
    }
    MakeSparse("d0/huge.txt", 3LL << 30);
    std::vector<Asked> Sizes;
    Sizes.reserve(Directories * FilesEach + 1);
    const int Before = OpenDescriptors();

    for (bool InSurvey : {true, false}) {
        SCOPED_TRACE(InSurvey ? "in a survey" : "outside a survey");
        Sizes.clear();
        if (InSurvey) platform::BeginSizeSurvey();
        for (int D = 0; D < Directories; ++D) AskAll(Numbered("d", D), Sizes);
        if (InSurvey) platform::EndSizeSurvey();
        ASSERT_EQ(Sizes.size(), static_cast<std::size_t>(Directories * FilesEach + 1));
        for (const Asked& A : Sizes) {
            std::int32_t Expected = A.HostName == "huge.txt" ? 2147483647 : std::stoi(A.HostName.substr(1)) % 7;
            ASSERT_EQ(A.Size, Expected) << A.HostName;
        }
        EXPECT_EQ(OpenDescriptors(), Before);
    }
}

TEST_F(SizeSurvey, ANameSwappedForALinkIsLeftUnreadAndOneGoneIsMinusOne)
{
    WriteBytes("dir/kept.txt", "12345");
    WriteBytes("dir/gone.txt", "12");
    WriteBytes("dir/swapped.txt", "123");
    WriteBytes("target.txt", "1234567");
    for (bool InSurvey : {true, false}) {
        SCOPED_TRACE(InSurvey ? "in a survey" : "outside a survey");
        std::vector<Asked> Sizes;
        Sizes.reserve(3);
        if (InSurvey) platform::BeginSizeSurvey();
        // The helper may read a size at any time after it is asked for: the names change before
        // they are asked for, after the listing saw them as they were.
        platform::Listing* Handle = nullptr;
        platform::ListedEntry Entry;
        ASSERT_EQ(platform::FindFirst(Upper(Backslashed(HostPath("dir"))) + "\\*.*", platform::AttrAll, Handle, Entry), 0);
        do {
            if ((Entry.Attr & platform::AttrDirectory) == 0) Sizes.push_back(Asked{std::string(Entry.Link.HostName)});
        } while (platform::FindNext(Handle, Entry) == 0);
        ASSERT_EQ(::rename(HostPath("dir/gone.txt").c_str(), HostPath("gone.txt").c_str()), 0);
        ASSERT_EQ(::rename(HostPath("dir/swapped.txt").c_str(), HostPath("swapped.txt").c_str()), 0);
        ASSERT_EQ(::symlink("../target.txt", HostPath("dir/swapped.txt").c_str()), 0);
        for (Asked& A : Sizes) platform::SizeListedFile(Handle, A.HostName, &A.Size);
        platform::FindClose(Handle);
        if (InSurvey) platform::EndSizeSurvey();

        ASSERT_EQ(Sizes.size(), 3U);
        for (const Asked& A : Sizes) {
            std::int32_t Expected = A.HostName == "kept.txt" ? 5 : A.HostName == "gone.txt" ? -1 : Unread;
            EXPECT_EQ(A.Size, Expected) << A.HostName;
        }
        // Put back for the next round.
        ASSERT_EQ(::unlink(HostPath("dir/swapped.txt").c_str()), 0);
        ASSERT_EQ(::rename(HostPath("swapped.txt").c_str(), HostPath("dir/swapped.txt").c_str()), 0);
        ASSERT_EQ(::rename(HostPath("gone.txt").c_str(), HostPath("dir/gone.txt").c_str()), 0);
    }
}

} // namespace
