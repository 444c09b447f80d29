// File kind tags: the extension lists, the size threshold, and when the size is asked for.
#include "catalogue_builder/kind_tags.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using support::ShortString;

TEST(KindTagOf, ByExtensionAndSize)
{
    constexpr std::int32_t NotAsked = -2;
    struct Case {
        std::string Path;
        std::int32_t Size;     // what the size look-up gives, when it is asked
        std::string_view Tag;
        bool SizeAsked;
    } Cases[] = {
        {"D:\\LIB\\SETUP.TXT", 16384, "[CUT] ", true},
        {"D:\\LIB\\SETUP.TXT", 16383, "", true},
        {"D:\\LIB\\SETUP.TXT", 2147483647, "[CUT] ", true},
        {"D:\\LIB\\SETUP.txt", 16384, "[CUT] ", true},
        {"D:\\LIB\\SETUP.TXT", -1, "", true},  // gone since the scan
        {"D:\\LIB\\README", 16384, "[CUT] ", true},
        {"D:\\LIB\\README", 16383, "", true},
        {"D:\\LIB\\README.", 20000, "[CUT] ", true},
        {"D:\\LIB\\README.", 100, "", true},
        {"D:\\LIB\\.TXT", 16384, "[CUT] ", true},
        {"D:\\LIB\\.ZIP", 0, "[UUE] ", false},
        {"D:\\LIB.ZIP\\README", 16384, "[CUT] ", true},
        {"D:\\LIB.D\\README", 0, "", true},
        {"D:\\LIB\\A.TAR.GZ", 1000000, "", false},
        {"D:\\LIB\\A.GZ.TAR", 0, "[UUE] ", false},
        {"D:\\LIB\\PIC.JPG", 0, "[UUE] ", false},
        {"D:\\LIB\\PIC.JPEG", -1, "[UUE] ", false},
        {"D:\\LIB\\PIC.GIF", 5000000, "[UUE] ", false},
        {"D:\\LIB\\SETUP.EXE", 0, "[UUE] ", false},
        {"D:\\LIB\\RUN.COM", 0, "[UUE] ", false},
        {"D:\\LIB\\A.HA", 0, "[UUE] ", false},
        {"D:\\LIB\\A.H", 16384, "[CUT] ", true},
        {"D:\\LIB\\A.HPP", 16383, "", true},
        {"D:\\LIB\\A.!!!", 16384, "[CUT] ", true},
        {"D:\\LIB\\A.AR", 1000000, "", false},
        {"D:\\LIB\\A.XT", 1000000, "", false},
        {"D:\\LIB\\DATA.DAT", 1000000, "", false},
        {"D:\\LIB\\A.\x92\x95\x92", 1000000, "", false},
        {"D:\\LIB\\A.ZIP,RAR", 0, "[UUE] ", false},
        {"D:\\LIB\\A.C,CPP", 16384, "[CUT] ", true},
        {"D:\\LIB\\A.TXT,ZIP", 1000000, "", false},
        {"D:\\LIB\\A.," , 16384, "", false},
        {"D:\\LIB\\A." + std::string(240, 'x'), 1000000, "", false},
        {"D:", 16384, "[CUT] ", true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Path + " " + std::to_string(C.Size));
        std::int32_t Asked = NotAsked;
        ShortString Tag = catalogue_builder::KindTagOf(ShortString(C.Path), [&] {
            Asked = C.Size;
            return C.Size;
        });
        EXPECT_EQ(Tag.View(), C.Tag);
        EXPECT_EQ(Asked != NotAsked, C.SizeAsked);
        EXPECT_EQ(catalogue_builder::SizeDecidesTag(ShortString(C.Path)), C.SizeAsked);
    }
}

// The one-argument form reads the size by the path itself.
class KindTagOfFile : public testing_support::TempTree {
protected:
    [[nodiscard]] ShortString ProgramPath(const std::string& Relative) const
    {
        std::string Host = HostPath(Relative);
        for (char& Ch : Host) {
            if (Ch == '/') Ch = '\\';
        }
        return support::UpperStr(ShortString(Host));
    }
};

TEST_F(KindTagOfFile, ReadsTheSizeOfTheFile)
{
    MakeSparse("long.txt", 16384);
    MakeSparse("short.txt", 16383);
    MakeSparse("readme", 1 << 20);
    WriteBytes("logo.gif", "");
    struct Case {
        const char* File;
        std::string_view Tag;
    } Cases[] = {
        {"long.txt", "[CUT] "}, {"short.txt", ""}, {"readme", "[CUT] "}, {"logo.gif", "[UUE] "},
        {"gone.txt", ""},       {"gone.zip", "[UUE] "},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.File);
        EXPECT_EQ(catalogue_builder::KindTagOf(ProgramPath(C.File)).View(), C.Tag);
    }
}

} // namespace
