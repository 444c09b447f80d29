// Tables a host keeps for the process's life, on malloc: a growable array of plain values, a map
// from texts to numbers, texts known by id, and the never-destroyed holder they live in. Kept out
// of the program's heap measure, and a failed allocation is a result, not a stop.
#pragma once

#include "platform/common/dos_names.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

namespace platform::common {

// Makes room for Wanted items in a block on malloc, at least doubling it and never below Least;
// false, with the block as it was, when the memory cannot be had.
template <class T>
bool ReserveRoom(T*& Items, std::size_t& Room, std::size_t Wanted, std::size_t Least = 64) noexcept
{
    if (Wanted <= Room) return true;
    std::size_t NewRoom = Room < Least ? Least : Room * 2;
    if (NewRoom < Wanted) NewRoom = Wanted;
    void* Grown = std::realloc(Items, NewRoom * sizeof(T));
    if (Grown == nullptr) return false;
    Items = static_cast<T*>(Grown);
    Room = NewRoom;
    return true;
}

// A growable array of plain values on malloc.
template <class T>
class RawVector {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    constexpr RawVector() noexcept = default;
    RawVector(const RawVector&) = delete;
    RawVector& operator=(const RawVector&) = delete;
    ~RawVector() { std::free(Items); }

    [[nodiscard]] std::size_t Size() const noexcept { return Count; }
    [[nodiscard]] T* Data() noexcept { return Items; }
    [[nodiscard]] const T* Data() const noexcept { return Items; }
    T& operator[](std::size_t Index) noexcept { return Items[Index]; }
    const T& operator[](std::size_t Index) const noexcept { return Items[Index]; }
    void Clear() noexcept { Count = 0; }

    // False when the memory cannot be had; the contents are then unchanged.
    bool Reserve(std::size_t Wanted) noexcept { return ReserveRoom(Items, Room, Wanted, 8); }
    bool Push(const T& Item) noexcept
    {
        if (!Reserve(Count + 1)) return false;
        Items[Count++] = Item;
        return true;
    }
    // Appends Length values; false when the memory cannot be had.
    bool Append(const T* First, std::size_t Length) noexcept
    {
        if (!Reserve(Count + Length)) return false;
        if (Length > 0) std::memcpy(static_cast<void*>(Items + Count), First, Length * sizeof(T));
        Count += Length;
        return true;
    }
    // Sets every one of Length values to Fill.
    bool Assign(std::size_t Length, const T& Fill) noexcept
    {
        if (!Reserve(Length)) return false;
        for (std::size_t I = 0; I < Length; ++I) Items[I] = Fill;
        Count = Length;
        return true;
    }
    void Swap(RawVector& Other) noexcept
    {
        T* Items0 = Items;
        std::size_t Count0 = Count;
        std::size_t Room0 = Room;
        Items = Other.Items;
        Count = Other.Count;
        Room = Other.Room;
        Other.Items = Items0;
        Other.Count = Count0;
        Other.Room = Room0;
    }

private:
    T* Items = nullptr;
    std::size_t Count = 0;
    std::size_t Room = 0;
};

// A table that lives as long as the process: never destroyed, so exit handlers and late static
// destructors may still use it.
template <class T>
T& Forever() noexcept
{
    alignas(T) static unsigned char Storage[sizeof(T)];
    static T* Object = new (Storage) T();
    return *Object;
}

// The hash a text map files a text under: the bytes as they are, case kept, each unit of a wide
// text low byte first.
template <class Char>
[[nodiscard]] std::uint32_t TextHash(std::basic_string_view<Char> Text) noexcept
{
    std::uint32_t Hash = HashStart;
    for (Char Ch : Text) {
        auto Unit = static_cast<std::make_unsigned_t<Char>>(Ch);
        for (std::size_t Byte = 0; Byte < sizeof(Char); ++Byte) {
            Hash = HashByte(Hash, static_cast<unsigned char>((Unit >> (8 * Byte)) & 0xFF));
        }
    }
    return Hash;
}

[[nodiscard]] inline std::uint32_t TextHash(std::string_view Text) noexcept
{
    return TextHash<char>(Text);
}

// A map from texts to numbers; the texts keep the order they were added in.
template <class Char>
class BasicTextMap {
    using View = std::basic_string_view<Char>;

public:
    // The value stored for Key, or null.
    const std::uint32_t* Find(View Key, std::uint32_t Hash) const noexcept
    {
        if (Slots.Size() == 0) return nullptr;
        std::size_t Mask = Slots.Size() - 1;
        for (std::size_t Slot = Hash & Mask;; Slot = (Slot + 1) & Mask) {
            std::uint32_t Held = Slots[Slot];
            if (Held == 0) return nullptr;
            const Record& Found = Records[Held - 1];
            if (Found.Hash == Hash && KeyOf(Found) == Key) return &Found.Value;
        }
    }
    std::uint32_t* Find(View Key, std::uint32_t Hash) noexcept
    {
        return const_cast<std::uint32_t*>(static_cast<const BasicTextMap&>(*this).Find(Key, Hash));
    }
    // Adds Key (not yet present) and gives its record number, or -1 when memory ran out.
    std::int64_t Insert(View Key, std::uint32_t Hash, std::uint32_t Value) noexcept
    {
        if ((Records.Size() + 1) * 2 > Slots.Size() && !Grow()) return -1;
        std::size_t Offset = Texts.Size();
        if (Offset > UINT32_MAX - Key.size() || !Texts.Append(Key.data(), Key.size())) return -1;
        if (!Records.Push(Record{static_cast<std::uint32_t>(Offset), static_cast<std::uint32_t>(Key.size()), Hash, Value})) {
            return -1;
        }
        Place(static_cast<std::uint32_t>(Records.Size()));
        return static_cast<std::int64_t>(Records.Size() - 1);
    }
    [[nodiscard]] std::size_t Count() const noexcept { return Records.Size(); }
    [[nodiscard]] View KeyAt(std::size_t Number) const noexcept
    {
        return Number < Records.Size() ? KeyOf(Records[Number]) : View{};
    }
    // Forgets every text, keeping the room.
    void Clear() noexcept
    {
        Texts.Clear();
        Records.Clear();
        for (std::size_t Slot = 0; Slot < Slots.Size(); ++Slot) Slots[Slot] = 0;
    }

private:
    struct Record {
        std::uint32_t Offset;
        std::uint32_t Length;
        std::uint32_t Hash;
        std::uint32_t Value;
    };

    [[nodiscard]] View KeyOf(const Record& Held) const noexcept
    {
        return {Texts.Data() + Held.Offset, Held.Length};
    }
    void Place(std::uint32_t Number) noexcept
    {
        std::size_t Mask = Slots.Size() - 1;
        std::size_t Slot = Records[Number - 1].Hash & Mask;
        while (Slots[Slot] != 0) Slot = (Slot + 1) & Mask;
        Slots[Slot] = Number;
    }
    bool Grow() noexcept
    {
        std::size_t NewSize = Slots.Size() == 0 ? 64 : Slots.Size() * 2;
        if (!Slots.Assign(NewSize, 0)) return false;
        for (std::size_t Number = 1; Number <= Records.Size(); ++Number) Place(static_cast<std::uint32_t>(Number));
        return true;
    }

    RawVector<Char> Texts;
    RawVector<Record> Records;
    RawVector<std::uint32_t> Slots;
};

using TextMap = BasicTextMap<char>;

// Texts known by id, from 1 in the order they were first given; 0 stands for none.
template <class Char>
class TextIds {
    using View = std::basic_string_view<Char>;

public:
    // The id of Text, added when it is new; 0 when the table cannot grow.
    std::uint32_t Intern(View Text) noexcept
    {
        std::uint32_t Hash = TextHash(Text);
        if (const std::uint32_t* Held = Map.Find(Text, Hash)) return *Held;
        auto Id = static_cast<std::uint32_t>(Map.Count() + 1);
        return Map.Insert(Text, Hash, Id) < 0 ? 0 : Id;
    }
    // The id of Text, or 0 when it is not held.
    [[nodiscard]] std::uint32_t Find(View Text) const noexcept
    {
        const std::uint32_t* Held = Map.Find(Text, TextHash(Text));
        return Held == nullptr ? 0 : *Held;
    }
    // The text of an id; empty for an unknown one.
    [[nodiscard]] View Text(std::uint32_t Id) const noexcept
    {
        return Id == 0 ? View{} : Map.KeyAt(Id - 1);
    }
    [[nodiscard]] std::size_t Size() const noexcept { return Map.Count(); }
    // Forgets every text, keeping the room; the ids handed out so far name nothing after this.
    void Clear() noexcept { Map.Clear(); }

private:
    BasicTextMap<Char> Map;
};

} // namespace platform::common
