// A large block of memory that a whole-file run fills once and lets go at
// its end. Its first touch is the dear part: in a virtual machine a fault
// per 4 KiB page costs tens of microseconds, so the block asks the kernel
// for huge pages (one fault per 2 MiB) wherever it allows them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex::os {

class TBulkBlock {
public:
    TBulkBlock() = default;
    // Size bytes, uninitialised; std::bad_alloc when none can be had.
    explicit TBulkBlock(std::size_t Size);
    ~TBulkBlock();
    TBulkBlock(TBulkBlock&& Other) noexcept;
    TBulkBlock& operator=(TBulkBlock&& Other) noexcept;
    TBulkBlock(const TBulkBlock&) = delete;
    TBulkBlock& operator=(const TBulkBlock&) = delete;

    std::uint8_t* Data() const { return Bytes; }
    std::size_t Size() const { return Length; }

private:
    std::uint8_t* Bytes = nullptr;
    std::size_t Length = 0;
    std::size_t Mapped = 0;

    void Release() noexcept;
};

}  // namespace korvex::os
