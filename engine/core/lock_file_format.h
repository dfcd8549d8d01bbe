// The lock file of a database directory ("rezezo.lck"), little-endian:
//   0  i32  change counter: 1 after the first save, +1 at every save, and
//           1 again after 2,147,483,647
//   4  u32  L = 4 + the bytes of the name list
//   8  ...  the names of the slots in slot order, each a length byte and that
//           many Windows-1250 bytes
// A name keeps its slot for good: names are only added at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rezezo::lock_file_format {

inline constexpr std::int64_t CounterOffset = 0;
inline constexpr std::int64_t LengthOffset = 4;
inline constexpr std::int64_t NamesOffset = 8;
inline constexpr std::uint32_t MaxNameLength = 255;
inline constexpr std::uint32_t MaxSlots = 4096;
// Bounds of L: no name at all, up to 4,096 names of 255 bytes.
inline constexpr std::uint32_t MinLength = 4;
inline constexpr std::uint32_t MaxLength = 4 + MaxSlots * (1 + MaxNameLength);

inline std::int32_t NextChangeCount(std::int32_t Count) {
    return Count >= 2147483647 || Count < 0 ? 1 : Count + 1;
}

// The names of a list of Size bytes; false when a name runs past its end
// or there are more than MaxSlots of them.
inline bool ParseNames(const std::uint8_t* List, std::size_t Size, std::vector<std::string>& Names) {
    Names.clear();
    for (std::size_t At = 0; At < Size;) {
        const std::size_t Length = List[At++];
        if (Length > Size - At || Names.size() >= MaxSlots) return false;
        Names.emplace_back(reinterpret_cast<const char*>(List + At), Length);
        At += Length;
    }
    return true;
}

// Appends one name (cut to MaxNameLength) to a list.
inline void AppendName(std::vector<std::uint8_t>& List, const std::string& Name) {
    const std::size_t Length = Name.size() < MaxNameLength ? Name.size() : MaxNameLength;
    List.push_back(std::uint8_t(Length));
    List.insert(List.end(), Name.begin(), Name.begin() + std::ptrdiff_t(Length));
}

}  // namespace rezezo::lock_file_format
