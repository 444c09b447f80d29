// Walk order: the slots of the catalogue's entries in the byte order of their Names, put
// together from small sorts.
#include "catalogue_builder/walk_order.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace catalogue_builder {

// Names are paths, and a directory's entries share its text up to their last backslash. Sorting
// whole paths would compare those long shared texts over and over, so the order is put together
// from small sorts instead: the distinct directory parts are sorted once, each directory's
// entries are sorted by what follows its directory part, and the two are merged. A name part
// holds no backslash, so against every Name below a sub-directory S of the directory it compares
// as it does against "S\" alone: the whole block of S sits at one place among the directory's
// own entries.

namespace {

// Bytes compared as unsigned values, then the shorter text first.
[[nodiscard]] int CompareNames(std::string_view A, std::string_view B) noexcept
{
    std::size_t Common = std::min(A.size(), B.size());
    if (Common > 0) {
        int Bytes = std::memcmp(A.data(), B.data(), Common);
        if (Bytes != 0) return Bytes;
    }
    if (A.size() == B.size()) return 0;
    return A.size() < B.size() ? -1 : 1;
}

// The first eight bytes of a text as one number that orders as the bytes do; missing bytes
// count as 0, so equal numbers leave the texts to be compared in full.
[[nodiscard]] std::uint64_t LeadingKey(std::string_view Text) noexcept
{
    unsigned char Bytes[8] = {};
    if (!Text.empty()) std::memcpy(Bytes, Text.data(), std::min<std::size_t>(Text.size(), 8));
    std::uint64_t Key = 0;
    for (unsigned char Byte : Bytes) Key = (Key << 8) | Byte;
    return Key;
}

// Puts the order together for MakeWalkOrder.
class WalkOrderBuilder {
public:
    WalkOrderBuilder(const FileCatalogue& Catalogue, NameOfSlot NameAt, const std::vector<std::uint32_t>& DirectoryOf,
                     const std::vector<std::pair<std::uint32_t, std::uint32_t>>& Parts)
        : Count(static_cast<std::uint32_t>(DirectoryOf.size())), Catalogue(Catalogue), NameAt(NameAt), DirOf(DirectoryOf)
    {
        Dirs.reserve(Parts.size());
        for (const auto& [Slot, Length] : Parts) Dirs.push_back(Directory{Slot, Length});
    }

    void Build(std::vector<std::uint32_t>& Order)
    {
        SortDirectories();
        GroupEntries();
        Order.clear();
        Order.reserve(Count);
        Out = &Order;
        if (!Sorted.empty()) Emit(0, 0, Sorted.size());
    }

private:
    struct Directory {
        std::uint32_t Slot;    // an entry whose Name holds the directory part
        std::uint32_t Length;  // of the directory part
        std::uint32_t First = 0; // its entries in Grouped, sorted by name part
        std::uint32_t End = 0;
    };
    struct Keyed {
        std::uint64_t Key;
        std::uint32_t Slot;
    };

    [[nodiscard]] std::string_view NameOf(std::uint32_t Slot) const noexcept { return NameAt(Catalogue, Slot); }
    [[nodiscard]] std::string_view DirText(const Directory& Dir) const
    {
        return NameOf(Dir.Slot).substr(0, Dir.Length);
    }
    [[nodiscard]] std::string_view SortedDirText(std::size_t Rank) const { return DirText(Dirs[Sorted[Rank]]); }

    void SortDirectories()
    {
        Sorted.resize(Dirs.size());
        std::iota(Sorted.begin(), Sorted.end(), std::uint32_t{0});
        std::sort(Sorted.begin(), Sorted.end(), [this](std::uint32_t A, std::uint32_t B) {
            return CompareNames(DirText(Dirs[A]), DirText(Dirs[B])) < 0;
        });
    }

    // Puts each directory's entries together, then sorts them by name part; equal Names keep
    // the later-inserted first.
    void GroupEntries()
    {
        std::vector<std::uint32_t> Rank(Dirs.size());
        for (std::uint32_t R = 0; R < Sorted.size(); ++R) Rank[Sorted[R]] = R;
        std::vector<std::uint32_t> Start(Dirs.size() + 1, 0);
        for (std::uint32_t Slot = 0; Slot < Count; ++Slot) ++Start[Rank[DirOf[Slot]] + 1];
        for (std::size_t R = 0; R < Dirs.size(); ++R) Start[R + 1] += Start[R];
        for (std::size_t R = 0; R < Dirs.size(); ++R) {
            Dirs[Sorted[R]].First = Start[R];
            Dirs[Sorted[R]].End = Start[R + 1];
        }
        Grouped.resize(Count);
        for (std::uint32_t Slot = 0; Slot < Count; ++Slot) Grouped[Start[Rank[DirOf[Slot]]]++] = Slot;
        std::vector<Keyed> Keys;
        for (const Directory& Dir : Dirs) {
            std::size_t Size = Dir.End - Dir.First;
            if (Size < 2) continue;
            Keys.resize(Size);
            for (std::size_t I = 0; I < Size; ++I) {
                std::uint32_t Slot = Grouped[Dir.First + I];
                Keys[I] = Keyed{LeadingKey(NameOf(Slot).substr(Dir.Length)), Slot};
            }
            std::uint32_t PartStart = Dir.Length;
            std::sort(Keys.begin(), Keys.end(), [this, PartStart](const Keyed& A, const Keyed& B) {
                if (A.Key != B.Key) return A.Key < B.Key;
                int Names = CompareNames(NameOf(A.Slot).substr(PartStart), NameOf(B.Slot).substr(PartStart));
                if (Names != 0) return Names < 0;
                return A.Slot > B.Slot;
            });
            for (std::size_t I = 0; I < Size; ++I) Grouped[Dir.First + I] = Keys[I].Slot;
        }
    }

    // Walks the sorted directories Sorted[Low, High), which all begin with the same text of
    // PrefixLength bytes, putting their entries into the order.
    void Emit(std::size_t PrefixLength, std::size_t Low, std::size_t High)
    {
        std::uint32_t File = 0;
        std::uint32_t FileEnd = 0;
        std::size_t Next = Low;
        if (SortedDirText(Low).size() == PrefixLength) {
            File = Dirs[Sorted[Low]].First;
            FileEnd = Dirs[Sorted[Low]].End;
            ++Next;
        }
        while (Next < High) {
            std::string_view First = SortedDirText(Next);
            std::size_t ChildLength = First.find('\\', PrefixLength) + 1;
            std::string_view Child = First.substr(0, ChildLength);
            // The directories that begin with Child follow one another; find where they end.
            std::size_t Low2 = Next + 1;
            std::size_t High2 = High;
            while (Low2 < High2) {
                std::size_t Middle = Low2 + (High2 - Low2) / 2;
                if (SortedDirText(Middle).starts_with(Child)) {
                    Low2 = Middle + 1;
                } else {
                    High2 = Middle;
                }
            }
            std::string_view ChildPart = Child.substr(PrefixLength);
            while (File < FileEnd && CompareNames(NameOf(Grouped[File]).substr(PrefixLength), ChildPart) < 0) {
                Out->push_back(Grouped[File++]);
            }
            Emit(ChildLength, Next, Low2);
            Next = Low2;
        }
        while (File < FileEnd) Out->push_back(Grouped[File++]);
    }

    std::uint32_t Count;
    const FileCatalogue& Catalogue;
    NameOfSlot NameAt;
    const std::vector<std::uint32_t>& DirOf;
    std::vector<Directory> Dirs;
    std::vector<std::uint32_t> Sorted;
    std::vector<std::uint32_t> Grouped;
    std::vector<std::uint32_t>* Out = nullptr;
};

} // namespace

std::size_t DirectoryPartLength(std::string_view Name) noexcept
{
    std::size_t Last = Name.rfind('\\');
    return Last == std::string_view::npos ? 0 : Last + 1;
}

void MakeWalkOrder(const FileCatalogue& Catalogue, NameOfSlot NameOf, const std::vector<std::uint32_t>& DirectoryOf,
                   const std::vector<std::pair<std::uint32_t, std::uint32_t>>& Parts, std::vector<std::uint32_t>& Order)
{
    WalkOrderBuilder Builder(Catalogue, NameOf, DirectoryOf, Parts);
    Builder.Build(Order);
}

} // namespace catalogue_builder
