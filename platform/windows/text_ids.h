// Texts known by number: the host directories the listings hand out and the program paths the scan
// binds. Kept on malloc, outside the program's heap measure, and never freed; a table that cannot
// grow answers 0 instead of stopping.
#pragma once

#include "platform/common/dos_names.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace platform::windows_host {

// Makes room for Wanted items in a block on malloc, at least doubling it; false, with the block
// as it was, when the memory cannot be had.
template <class T>
bool ReserveRoom(T*& Items, std::size_t& Room, std::size_t Wanted) noexcept
{
    if (Wanted <= Room) return true;
    std::size_t NewRoom = Room < 64 ? 64 : Room * 2;
    if (NewRoom < Wanted) NewRoom = Wanted;
    void* Grown = std::realloc(Items, NewRoom * sizeof(T));
    if (Grown == nullptr) return false;
    Items = static_cast<T*>(Grown);
    Room = NewRoom;
    return true;
}

template <class Char>
class TextIds {
public:
    // The id of Text (from 1), added when it is new; 0 when the table cannot grow.
    std::uint32_t Intern(std::basic_string_view<Char> Text) noexcept
    {
        if ((Count + 1) * 2 > BucketCount && !GrowBuckets()) return 0;
        std::size_t At = Probe(Text);
        if (Buckets[At] != 0) return Buckets[At];
        if (!ReserveRoom(Texts, TextsRoom, TextsUsed + Text.size()) || !ReserveRoom(Slots, SlotRoom, Count + 1)) return 0;
        if (!Text.empty()) std::memcpy(Texts + TextsUsed, Text.data(), Text.size() * sizeof(Char));
        Slots[Count] = Slot{TextsUsed, Text.size()};
        TextsUsed += Text.size();
        ++Count;
        Buckets[At] = static_cast<std::uint32_t>(Count);
        return static_cast<std::uint32_t>(Count);
    }

    // The id of Text, or 0 when it is not held.
    [[nodiscard]] std::uint32_t Find(std::basic_string_view<Char> Text) const noexcept
    {
        return BucketCount == 0 ? 0 : Buckets[Probe(Text)];
    }

    // The text of an id; empty for an unknown one.
    [[nodiscard]] std::basic_string_view<Char> Text(std::uint32_t Id) const noexcept
    {
        if (Id == 0 || Id > Count) return {};
        return {Texts + Slots[Id - 1].Offset, Slots[Id - 1].Length};
    }

    [[nodiscard]] std::size_t Size() const noexcept { return Count; }

    // Forgets every text, keeping the room; the ids handed out so far name nothing after this.
    void Clear() noexcept
    {
        for (std::size_t I = 0; I < BucketCount; ++I) Buckets[I] = 0;
        Count = 0;
        TextsUsed = 0;
    }

private:
    struct Slot {
        std::size_t Offset;
        std::size_t Length;
    };

    static std::uint32_t HashOf(std::basic_string_view<Char> Text) noexcept
    {
        std::uint32_t Hash = common::HashStart;
        for (Char Ch : Text) {
            auto Unit = static_cast<std::make_unsigned_t<Char>>(Ch);
            for (std::size_t Byte = 0; Byte < sizeof(Char); ++Byte) {
                Hash = common::HashByte(Hash, static_cast<unsigned char>((Unit >> (8 * Byte)) & 0xFF));
            }
        }
        return Hash;
    }

    // The bucket that holds Text, or the empty one where it would go.
    std::size_t Probe(std::basic_string_view<Char> Text) const noexcept
    {
        std::size_t Mask = BucketCount - 1;
        std::size_t At = HashOf(Text) & Mask;
        while (Buckets[At] != 0 && this->Text(Buckets[At]) != Text) At = (At + 1) & Mask;
        return At;
    }

    bool GrowBuckets() noexcept
    {
        std::size_t NewCount = BucketCount == 0 ? 1024 : BucketCount * 2;
        auto* Fresh = static_cast<std::uint32_t*>(std::calloc(NewCount, sizeof(std::uint32_t)));
        if (Fresh == nullptr) return false;
        for (std::size_t Id = 1; Id <= Count; ++Id) {
            std::size_t At = HashOf(Text(static_cast<std::uint32_t>(Id))) & (NewCount - 1);
            while (Fresh[At] != 0) At = (At + 1) & (NewCount - 1);
            Fresh[At] = static_cast<std::uint32_t>(Id);
        }
        std::free(Buckets);
        Buckets = Fresh;
        BucketCount = NewCount;
        return true;
    }

    Char* Texts = nullptr;
    std::size_t TextsUsed = 0;
    std::size_t TextsRoom = 0;
    Slot* Slots = nullptr;  // id - 1
    std::size_t Count = 0;
    std::size_t SlotRoom = 0;
    std::uint32_t* Buckets = nullptr;  // ids, 0 for empty; a power of two in size
    std::size_t BucketCount = 0;
};

} // namespace platform::windows_host
