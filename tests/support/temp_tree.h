// A unique temporary directory with small builders for files and directories, removed at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

class TempTree : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The host path of a relative path inside the tree ("" for the tree itself).
    [[nodiscard]] std::string HostPath(const std::string& Relative = "") const;
    // Makes a directory and its parents.
    void MakeDir(const std::string& Relative) const;
    // Writes a file (its parents made), replacing what was there.
    void WriteBytes(const std::string& Relative, const std::string& Bytes) const;
    [[nodiscard]] std::string ReadBytes(const std::string& Relative) const;
    [[nodiscard]] bool Exists(const std::string& Relative) const;
    // A sparse file of the given size.
    void MakeSparse(const std::string& Relative, long long Size) const;
    // Makes Relative a second name of the file Target (both relative to the tree): a hard link, or
    // a symbolic link whose text is Target. False when the host cannot make one here.
    [[nodiscard]] bool MakeHardLink(const std::string& Relative, const std::string& Target) const;
    [[nodiscard]] bool MakeSymbolicLink(const std::string& Relative, const std::string& Target) const;

    std::string Root;  // host path of the tree, no trailing "/"
};

// Reads a whole host file; the empty text when it cannot be read.
std::string ReadHostFile(const std::string& Path);

} // namespace testing_support
