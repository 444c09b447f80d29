// File and path helpers: splitting DOS-form paths, directory and size queries, opening text and
// byte files with a success flag, and copying a file. No routine here stops the program: every
// failure comes back as a result.
#pragma once

#include "support/short_string.h"
#include "support/text_file.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace support {

// Splits at the last separator (":" or "\") and the last dot after it: Dir keeps its separator,
// Ext keeps its dot.
void SplitPath(const ShortString& Path, ShortString& Dir, ShortString& Name, ShortString& Ext) noexcept;
[[nodiscard]] ShortString NameOf(const ShortString& Path) noexcept;
[[nodiscard]] ShortString ExtOf(const ShortString& Path) noexcept;
// S with a "\" at its end; a text of 255 characters comes back unchanged.
[[nodiscard]] ShortString AddBackslash(const ShortString& S) noexcept;
void AddBackslashInPlace(ShortString& S) noexcept;

// True when a listing of the directory yields at least one entry.
[[nodiscard]] bool DirExists(const ShortString& Dir);
// The size in bytes, or -1 when the file cannot be found.
[[nodiscard]] std::int32_t FileSizeOf(const ShortString& Name);

// True when the two paths name one file: the same text in any letter case, or two texts that lead
// to the same host file.
[[nodiscard]] bool SameFileOrName(const ShortString& A, const ShortString& B);
// True when making the output at Path would destroy one of Others (empty ones are passed over):
// it names one of them in that way. A character device (the null device) keeps nothing, so any
// number of outputs and inputs may name one.
[[nodiscard]] bool OutputOverAny(const ShortString& Path, std::span<const ShortString> Others);

// The copy buffer: 262144 bytes, or less when so much cannot be had.
[[nodiscard]] std::size_t CopyBufferSize() noexcept;
// True when Dest now holds an exact copy of Source. False, with nothing opened or changed, when
// the two are one file (the same text in any case, or the same host file); false when Source
// cannot be opened or read, Dest cannot be created, or a write falls short.
[[nodiscard]] bool CopyFile(const ShortString& Source, const ShortString& Dest);

// The open routines: true on success; nothing is printed.
[[nodiscard]] bool OpenTextWrite(TextFile& F, const ShortString& Name);
[[nodiscard]] bool OpenTextRead(TextFile& F, const ShortString& Name);
// A regular file found in the scanned tree (description files): see platform::OpenMode.
[[nodiscard]] bool OpenTreeTextRead(TextFile& F, const ShortString& Name);
// Opens an existing file for writing at its end, first cutting it at the first Ctrl-Z among its
// last 128 bytes.
[[nodiscard]] bool OpenTextAppend(TextFile& F, const ShortString& Name);
[[nodiscard]] bool OpenFileWrite(ByteFile& F, const ShortString& Name);
[[nodiscard]] bool OpenFileRead(ByteFile& F, const ShortString& Name);

} // namespace support
