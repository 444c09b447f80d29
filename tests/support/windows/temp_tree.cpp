// Temporary trees for file-system tests, on Windows: a fresh folder under the user's temp folder.
// A test child that RunInChild started works in its parent's tree, which the parent removes.
#include "tests/support/temp_tree.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

constexpr const char* TreeVariable = "DOREVO_TEST_TREE";

bool InTestChild()
{
    return std::getenv("DOREVO_TEST_CHILD") != nullptr;
}

// A host path through "\\?\", which takes every name as it stands: the only way the Win32 calls
// reach names such as "con", "aux.x", "dot." or "blank " on disk.
fs::path Verbatim(const std::string& Path)
{
    return L"\\\\?\\" + fs::u8path(Path).make_preferred().wstring();
}

} // namespace

void TempTree::SetUp()
{
    if (InTestChild()) {
        if (const char* Parent = std::getenv(TreeVariable)) {
            Root = Parent;
            return;
        }
    }
    std::random_device Seed;
    std::error_code Error;
    for (int Try = 0; Try < 100; ++Try) {
        fs::path Candidate = fs::temp_directory_path() / ("dorevo-test-" + std::to_string(Seed()));
        if (fs::create_directory(Candidate, Error)) {
            Root = Candidate.generic_string();
            ::SetEnvironmentVariableA(TreeVariable, Root.c_str());
            return;
        }
    }
    FAIL() << "no temporary folder could be made";
}

void TempTree::TearDown()
{
    if (Root.empty() || InTestChild()) return;
    ::SetEnvironmentVariableA(TreeVariable, nullptr);
    // Read-only files left by a test must not stop the clean-up.
    const fs::path Whole = Verbatim(Root);
    std::error_code Ignored;
    for (auto It = fs::recursive_directory_iterator(Whole, fs::directory_options::skip_permission_denied, Ignored);
         It != fs::recursive_directory_iterator(); It.increment(Ignored)) {
        fs::permissions(It->path(), fs::perms::owner_all, fs::perm_options::add, Ignored);
    }
    fs::remove_all(Whole, Ignored);
}

std::string TempTree::HostPath(const std::string& Relative) const
{
    return Relative.empty() ? Root : Root + "/" + Relative;
}

// Each directory below the root is made by itself, through "\\?\" like the files.
void TempTree::MakeDir(const std::string& Relative) const
{
    for (std::size_t End = Relative.find('/'); ; End = Relative.find('/', End + 1)) {
        std::string Step = Relative.substr(0, End);
        if (!Step.empty() && !::CreateDirectoryW(Verbatim(HostPath(Step)).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            ADD_FAILURE() << "mkdir " << Step;
            return;
        }
        if (End == std::string::npos) return;
    }
}

void TempTree::WriteBytes(const std::string& Relative, const std::string& Bytes) const
{
    if (std::size_t Slash = Relative.rfind('/'); Slash != std::string::npos) MakeDir(Relative.substr(0, Slash));
    std::ofstream Out(Verbatim(HostPath(Relative)), std::ios::binary | std::ios::trunc);
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    if (!Out.flush()) ADD_FAILURE() << "write " << Relative;
}

std::string TempTree::ReadBytes(const std::string& Relative) const
{
    std::ifstream In(Verbatim(HostPath(Relative)), std::ios::binary);
    std::ostringstream Bytes;
    Bytes << In.rdbuf();
    return Bytes.str();
}

bool TempTree::Exists(const std::string& Relative) const
{
    std::error_code Error;
    return fs::symlink_status(Verbatim(HostPath(Relative)), Error).type() != fs::file_type::not_found && !Error;
}

void TempTree::MakeSparse(const std::string& Relative, long long Size) const
{
    WriteBytes(Relative, "");
    std::error_code Error;
    fs::resize_file(Verbatim(HostPath(Relative)), static_cast<std::uintmax_t>(Size), Error);
    if (Error) ADD_FAILURE() << "resize " << Relative;
}

bool TempTree::MakeHardLink(const std::string& Relative, const std::string& Target) const
{
    std::error_code Error;
    fs::create_hard_link(fs::u8path(HostPath(Target)), fs::u8path(HostPath(Relative)), Error);
    return !Error;
}

bool TempTree::MakeSymbolicLink(const std::string& Relative, const std::string& Target) const
{
    const std::wstring Link = fs::u8path(HostPath(Relative)).make_preferred().wstring();
    const std::wstring Text = fs::u8path(Target).make_preferred().wstring();
    ::CreateSymbolicLinkW(Link.c_str(), Text.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // Wine answers success and makes nothing; Windows refuses without the right to make links.
    DWORD Attributes = ::GetFileAttributesW(Link.c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::string ReadHostFile(const std::string& Path)
{
    std::ifstream In(fs::u8path(Path), std::ios::binary);
    std::ostringstream Bytes;
    Bytes << In.rdbuf();
    return Bytes.str();
}

} // namespace testing_support
