// Tables the Linux host keeps for the process's life, on malloc: a growable array of plain values,
// a map from texts to numbers, and the never-destroyed holder they live in. Kept out of the
// program's heap measure, and a failed allocation is a result, not a stop.
#pragma once

#include "platform/common/dos_names.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

namespace platform::linux_host {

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
    bool Reserve(std::size_t Wanted) noexcept
    {
        if (Wanted <= Room) return true;
        std::size_t NewRoom = Room < 8 ? 8 : Room * 2;
        if (NewRoom < Wanted) NewRoom = Wanted;
        void* Grown = std::realloc(Items, NewRoom * sizeof(T));
        if (Grown == nullptr) return false;
        Items = static_cast<T*>(Grown);
        Room = NewRoom;
        return true;
    }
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

// The hash a TextMap files a text under: the bytes as they are, case kept.
[[nodiscard]] inline std::uint32_t TextHash(std::string_view Text) noexcept
{
    std::uint32_t Hash = common::HashStart;
    for (char Ch : Text) Hash = common::HashByte(Hash, static_cast<unsigned char>(Ch));
    return Hash;
}

// A map from texts to numbers; the texts keep the order they were added in.
class TextMap {
public:
    // The value stored for Key, or null.
    std::uint32_t* Find(std::string_view Key, std::uint32_t Hash) noexcept
    {
        if (Slots.Size() == 0) return nullptr;
        std::size_t Mask = Slots.Size() - 1;
        for (std::size_t Slot = Hash & Mask;; Slot = (Slot + 1) & Mask) {
            std::uint32_t Held = Slots[Slot];
            if (Held == 0) return nullptr;
            Record& Found = Records[Held - 1];
            if (Found.Hash == Hash && KeyOf(Found) == Key) return &Found.Value;
        }
    }
    // Adds Key (not yet present) and gives its record number, or -1 when memory ran out.
    std::int64_t Insert(std::string_view Key, std::uint32_t Hash, std::uint32_t Value) noexcept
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
    [[nodiscard]] std::string_view KeyAt(std::size_t Number) const noexcept
    {
        return Number < Records.Size() ? KeyOf(Records[Number]) : std::string_view{};
    }

private:
    struct Record {
        std::uint32_t Offset;
        std::uint32_t Length;
        std::uint32_t Hash;
        std::uint32_t Value;
    };

    [[nodiscard]] std::string_view KeyOf(const Record& Held) const noexcept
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

    RawVector<char> Texts;
    RawVector<Record> Records;
    RawVector<std::uint32_t> Slots;
};

} // namespace platform::linux_host
