// TStream and TMemoryStream: byte streams with 64-bit sizes and positions,
// as BLOB values and saved records travel through the layer.
//
// Contract: Seek may go past the end (a later Write fills the gap with
// zeros, a Read there gives 0 bytes) but never before the beginning, nor
// beyond 2^63 - 1: those raise EStreamError "Invalid stream position" and
// leave the position as it was. Read and Write move the position by the
// bytes moved; SetSize keeps the first bytes, zeroes new ones, and pulls a
// position beyond the new end back to it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/dataset/base/persistent.h"

namespace rezezo::dataset {

class EStreamError : public std::runtime_error {
public:
    explicit EStreamError(const std::string& Message) : std::runtime_error(Message) {}
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TPersistent {
public:
    std::string ClassName() const override { return "TStream"; }

    // Up to Count bytes; the number read or written.
    virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
    virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
    // The new position.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;
    virtual std::int64_t Size() const = 0;
    virtual void SetSize(std::int64_t NewSize) = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t Value) { Seek(Value, TSeekOrigin::soBeginning); }

    // Exactly Count bytes, else EStreamError "Stream read error" or "Stream
    // write error".
    void ReadBuffer(void* Buffer, std::int64_t Count);
    void WriteBuffer(const void* Buffer, std::int64_t Count);

    // Count bytes from Source's position; Count 0 copies all of Source from
    // its beginning. Gives the number copied.
    std::int64_t CopyFrom(TStream& Source, std::int64_t Count);
};

class TMemoryStream : public TStream {
public:
    std::string ClassName() const override { return "TMemoryStream"; }

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() const override { return std::int64_t(Bytes.size()); }
    void SetSize(std::int64_t NewSize) override;
    void Clear();

    const std::uint8_t* Memory() const { return Bytes.data(); }

private:
    std::vector<std::uint8_t> Bytes;
    std::int64_t Pos = 0;
};

}  // namespace rezezo::dataset
