/*
 * Maps anonymous private memory in whole huge pages and owns it until destruction or move
 * assignment. Length is what the caller asked for, Mapped what the kernel was asked for. A null
 * Bytes marks the empty state that moves and Release leave behind.
 */
#include "platform/os/bulk_block.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace korvex::os {

namespace {
constexpr std::size_t HugePage = std::size_t{2} << 20;
}

TBulkBlock::TBulkBlock(std::size_t Size) {
    if (Size == 0) return;
    // Whole huge pages: a tail shorter than one would take small pages.
    if (Size > ~std::size_t{0} - HugePage) throw std::bad_alloc();
    // Rounds up: 3 MiB + 5 bytes becomes 4 MiB, and 1 byte becomes 2 MiB.
    const std::size_t Rounded = (Size + HugePage - 1) / HugePage * HugePage;
    void* At = ::mmap(nullptr, Rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (At == MAP_FAILED) throw std::bad_alloc();
    // Only advice: where the kernel gives no huge pages, small ones serve.
    (void)::madvise(At, Rounded, MADV_HUGEPAGE);
    Bytes = static_cast<std::uint8_t*>(At);
    Length = Size;
    Mapped = Rounded;
}

TBulkBlock::~TBulkBlock() { Release(); }

TBulkBlock::TBulkBlock(TBulkBlock&& Other) noexcept
    : Bytes(std::exchange(Other.Bytes, nullptr)),
      Length(std::exchange(Other.Length, 0)),
      Mapped(std::exchange(Other.Mapped, 0)) {}

TBulkBlock& TBulkBlock::operator=(TBulkBlock&& Other) noexcept {
    if (this != &Other) {
        Release();
        Bytes = std::exchange(Other.Bytes, nullptr);
        Length = std::exchange(Other.Length, 0);
        Mapped = std::exchange(Other.Mapped, 0);
    }
    return *this;
}

void TBulkBlock::Release() noexcept {
    // munmap needs the rounded length; Length could leave tail pages mapped.
    if (Bytes != nullptr) ::munmap(Bytes, Mapped);
    Bytes = nullptr;
    Length = 0;
    Mapped = 0;
}

}  // namespace korvex::os
