// Temporary trees for file-system tests.
#include "tests/support/temp_tree.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

namespace fs = std::filesystem;

// Makes a fresh directory under the system's temporary directory and deletes it with its contents
// after the test. SetUp stores its path in Root, and the file helpers reach their files through
// HostPath, so they need SetUp to have run.
void TempTree::SetUp()
{
    std::string Pattern = (fs::temp_directory_path() / "dorevo-test-XXXXXX").string();
    // mkdtemp writes the real name over the X characters in Pattern. On failure the assertion
    // returns before Root is set.
    ASSERT_NE(::mkdtemp(Pattern.data()), nullptr);
    Root = Pattern;
}

void TempTree::TearDown()
{
    if (Root.empty()) return;
    // Read-only directories left by a test must not stop the clean-up.
    std::error_code Ignored;
    for (auto It = fs::recursive_directory_iterator(Root, fs::directory_options::skip_permission_denied, Ignored);
         It != fs::recursive_directory_iterator(); It.increment(Ignored)) {
        // Changing permissions follows a symbolic link and could alter a file outside the tree. A
        // directory gets its rights here before the increment steps into it.
        if (!It->is_symlink()) fs::permissions(It->path(), fs::perms::owner_all, fs::perm_options::add, Ignored);
    }
    fs::remove_all(Root, Ignored);
}

std::string TempTree::HostPath(const std::string& Relative) const
{
    return Relative.empty() ? Root : Root + "/" + Relative;
}

void TempTree::MakeDir(const std::string& Relative) const
{
    fs::create_directories(HostPath(Relative));
}

void TempTree::WriteBytes(const std::string& Relative, const std::string& Bytes) const
{
    fs::path Path = HostPath(Relative);
    fs::create_directories(Path.parent_path());
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

std::string TempTree::ReadBytes(const std::string& Relative) const
{
    return ReadHostFile(HostPath(Relative));
}

bool TempTree::Exists(const std::string& Relative) const
{
    // lstat looks at the link itself, so a link with a missing target still exists.
    struct stat Info;
    return ::lstat(HostPath(Relative).c_str(), &Info) == 0;
}

void TempTree::MakeSparse(const std::string& Relative, long long Size) const
{
    WriteBytes(Relative, "");
    // Extending the empty file sets its size without writing data.
    if (::truncate(HostPath(Relative).c_str(), Size) != 0) ADD_FAILURE() << "truncate " << Relative;
}

bool TempTree::MakeHardLink(const std::string& Relative, const std::string& Target) const
{
    return ::link(HostPath(Target).c_str(), HostPath(Relative).c_str()) == 0;
}

bool TempTree::MakeSymbolicLink(const std::string& Relative, const std::string& Target) const
{
    // Target is stored as given, not put under Root: link "a/l" with target "b" leads to "a/b" in
    // the tree.
    return ::symlink(Target.c_str(), HostPath(Relative).c_str()) == 0;
}

std::string ReadHostFile(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Bytes;
    // A file that cannot be opened gives an empty string, just as an empty file does.
    Bytes << In.rdbuf();
    return Bytes.str();
}

} // namespace testing_support
