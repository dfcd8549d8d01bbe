// Writing, reading and skipping compressed file images (file_images.h).
// Each operation holds the section of every file involved from start to
// end, because openers share the file object and its position.
#include "engine/core/files/file_images.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/core/files/base_file.h"
#include "engine/core/data_engine.h"

namespace rezezo {

namespace {

// The reports of one operation: 0 first, then rises of at least Step, and
// 100 last.
class TProgressReports {
public:
    TProgressReports(void* UserData, TImageProgress Progress, std::uint16_t Step,
                     std::string_view FileName)
        : UserData(UserData), Progress(Progress), Step(Step), FileName(FileName) {
        Report(0);
    }
    void Count(std::int64_t Done, std::int64_t Total) {
        if (Progress == nullptr || Total <= 0) return;
        const int Percent = static_cast<int>(std::min<std::int64_t>(Done * 100 / Total, 100));
        if (Percent < 100 && Percent >= Last + Step) Report(Percent);
    }
    void Finish() { Report(100); }

private:
    void Report(int Percent) {
        if (Progress == nullptr) return;
        Progress(UserData, FileName, Percent);
        Last = Percent;
    }

    void* UserData;
    TImageProgress Progress;
    int Step;
    std::string FileName;
    int Last = 0;
};

class TImageIO {
public:
    explicit TImageIO(TDataEngine& Engine) : Engine(Engine) {}

    [[noreturn]] void Raise(TErrorCode Code, const TBaseFile& File) {
        Engine.RaiseError(Code, "", "", "", File.FileName, "", "", "", "", "", 0, 0);
    }

    // Bytes read, fewer at the end of the file; a failing read raises 9217.
    std::int32_t Read(TBaseFile& File, std::int32_t Handle, void* Buffer, std::int32_t Count) {
        const std::int32_t Result = File.ReadData(Handle, Buffer, Count);
        if (Result < 0) {
            Engine.SetOSError();
            Raise(REZEZO_READERR, File);
        }
        return Result;
    }

    // Exactly Count bytes, or 9217: the source ended inside what it owes.
    void ReadExactly(TBaseFile& File, std::int32_t Handle, void* Buffer, std::int32_t Count) {
        if (Read(File, Handle, Buffer, Count) != Count) Raise(REZEZO_READERR, File);
    }

    // A short or failed write raises 9218.
    void Write(TBaseFile& File, std::int32_t Handle, const void* Buffer, std::int32_t Count) {
        const std::int32_t Result = File.WriteData(Handle, Buffer, Count);
        if (Result < 0) Engine.SetOSError();
        if (Result != Count) Raise(REZEZO_WRITEERR, File);
    }

    // True after the digest and the level byte; else the source is back at
    // Start, to be read as a plain image.
    bool ReadImageHeader(TBaseFile& Source, std::int32_t Handle, std::int64_t Start) {
        std::uint8_t Header[ImageHeaderSize];
        const std::int32_t Got = Read(Source, Handle, Header, 16);
        if (Got == 16 && std::memcmp(Header, ImageDigest.data(), 16) == 0) {
            Read(Source, Handle, Header + 16, 1);  // an image cut here has no chunk
            return true;
        }
        Source.SeekFile(Handle, FileSeekFromStart, Start);
        return false;
    }

    // The length of the next chunk; false when the source ends before it.
    // A length above the chunk buffer cannot come from compressing one
    // piece: the image is damaged.
    bool ReadChunkLength(TBaseFile& Source, std::int32_t Handle, std::int32_t& Length) {
        std::uint8_t Bytes[4];
        if (Read(Source, Handle, Bytes, 4) != 4) return false;
        Length = static_cast<std::int32_t>(
            std::uint32_t{Bytes[0]} | (std::uint32_t{Bytes[1]} << 8) |
            (std::uint32_t{Bytes[2]} << 16) | (std::uint32_t{Bytes[3]} << 24));
        if (Length > ImageChunkBufferSize)
            Engine.RaiseError(REZEZO_UNCOMPRESS, "", "", "", "", "", "", "", "", "", 0, 0);
        return true;
    }

    // One piece from a chunk; a piece is never larger than ImagePieceSize.
    void Unpack(const std::vector<std::uint8_t>& Chunk, std::int32_t Length, TByteBuffer& Piece) {
        Engine.Decompress(Chunk.data(), Length, Piece, ImagePieceSize);
    }

    // Cuts the target after what was restored: a longer old file keeps no
    // stale tail.
    void EndTarget(TBaseFile& Target, std::int32_t Handle) { Write(Target, Handle, nullptr, 0); }

    // Size bytes of the source from its start; a source that ends before
    // them raises 9217, so the image never differs from the size its
    // reader is given.
    void WriteBody(TBaseFile& Source, std::int32_t SourceHandle, std::int64_t Size, TBaseFile& Dest,
                   std::int32_t DestHandle, std::uint8_t Level, TProgressReports& Reports);
    // Passes the image at the source's position that yields Size bytes,
    // writing them to Target when one is given. A source that ends before
    // them, or a read that fails, is an error (9217), never a short restore.
    void ReadSized(TBaseFile& Source, std::int32_t SourceHandle, std::int64_t Size,
                   TBaseFile* Target, std::int32_t TargetHandle, TProgressReports* Reports);

private:
    TDataEngine& Engine;
};

void TImageIO::WriteBody(TBaseFile& Source, std::int32_t SourceHandle, std::int64_t Size,
                         TBaseFile& Dest, std::int32_t DestHandle, std::uint8_t Level,
                         TProgressReports& Reports) {
    if (Level > 0) {
        Write(Dest, DestHandle, ImageDigest.data(), 16);
        Write(Dest, DestHandle, &Level, 1);
    }
    Source.SeekFile(SourceHandle, FileSeekFromStart, 0);
    std::vector<std::uint8_t> Piece(ImagePieceSize);
    TByteBuffer Packed;
    std::int64_t Done = 0;
    while (Done < Size) {
        const auto Count = static_cast<std::int32_t>(std::min<std::int64_t>(Size - Done, ImagePieceSize));
        ReadExactly(Source, SourceHandle, Piece.data(), Count);
        if (Level > 0) {
            Engine.Compress(Piece.data(), Count, Level, Packed);
            const auto Length = static_cast<std::uint32_t>(Packed.size());
            const std::uint8_t Prefix[4] = {
                static_cast<std::uint8_t>(Length), static_cast<std::uint8_t>(Length >> 8),
                static_cast<std::uint8_t>(Length >> 16), static_cast<std::uint8_t>(Length >> 24)};
            Write(Dest, DestHandle, Prefix, 4);
            Write(Dest, DestHandle, Packed.data(), static_cast<std::int32_t>(Length));
        } else {
            Write(Dest, DestHandle, Piece.data(), Count);
        }
        Done += Count;
        Reports.Count(Done, Size);
    }
}

void TImageIO::ReadSized(TBaseFile& Source, std::int32_t SourceHandle, std::int64_t Size,
                         TBaseFile* Target, std::int32_t TargetHandle, TProgressReports* Reports) {
    const std::int64_t Start = Source.SeekFile(SourceHandle, FileSeekFromCurrent, 0);
    const bool Compressed = ReadImageHeader(Source, SourceHandle, Start);
    std::vector<std::uint8_t> Chunk(ImageChunkBufferSize);
    TByteBuffer Piece;
    std::int64_t Done = 0;
    while (Done < Size) {
        const std::uint8_t* Bytes = Chunk.data();
        std::int32_t Count = 0;
        if (Compressed) {
            std::int32_t Length = 0;
            if (!ReadChunkLength(Source, SourceHandle, Length) || Length < 1)
                Raise(REZEZO_READERR, Source);
            ReadExactly(Source, SourceHandle, Chunk.data(), Length);
            Unpack(Chunk, Length, Piece);
            Bytes = Piece.data();
            Count = static_cast<std::int32_t>(Piece.size());
        } else {
            Count = static_cast<std::int32_t>(std::min<std::int64_t>(Size - Done, ImagePieceSize));
            ReadExactly(Source, SourceHandle, Chunk.data(), Count);
        }
        if (Target != nullptr && Count > 0) Write(*Target, TargetHandle, Bytes, Count);
        Done += Count;
        if (Reports != nullptr) Reports->Count(Done, Size);
    }
}

// Closes the file an operation opened or created, on every way out.
struct TCloseOnExit {
    TDataEngine& Engine;
    TBaseFile* File;
    bool InMemory;
    std::int32_t Handle;
    ~TCloseOnExit() { Engine.CloseSharedFile(File, InMemory, Handle); }
};

}  // namespace

std::int32_t TDataEngine::CopyToImageFile(TBaseFile* Source, std::int32_t SourceHandle,
                                          bool InMemory, std::string_view TargetName,
                                          std::uint8_t Level, void* UserData,
                                          TImageProgress Progress, std::uint16_t ProgressStep) {
    TBaseFile* Target = nullptr;
    const std::int32_t TargetHandle = CreateSharedFile(TargetName, InMemory, Target, false, false);
    if (TargetHandle < 0) return TargetHandle;
    TCloseOnExit Close{*this, Target, InMemory, TargetHandle};
    WriteImage(Source, SourceHandle, Target, TargetHandle, Source->GetSize(), Level, UserData, Progress,
               ProgressStep);
    return 0;
}

void TDataEngine::WriteImage(TBaseFile* Source, std::int32_t SourceHandle, TBaseFile* Dest,
                             std::int32_t DestHandle, std::int64_t Size, std::uint8_t Level, void* UserData,
                             TImageProgress Progress, std::uint16_t ProgressStep) {
    std::lock_guard SourceSection(Source->FileSection);
    std::lock_guard DestSection(Dest->FileSection);
    TImageIO IO(*this);
    TProgressReports Reports(UserData, Progress, ProgressStep, Source->FileName);
    IO.WriteBody(*Source, SourceHandle, Size, *Dest, DestHandle, Level, Reports);
    Reports.Finish();
}

// The image file's size is unknown to the reader, so the end of the file
// ends the image; a failing read or a damaged chunk is an error.
std::int32_t TDataEngine::CopyFromImageFile(TBaseFile* Target, std::int32_t TargetHandle,
                                            bool InMemory, std::string_view SourceName,
                                            void* UserData, TImageProgress Progress,
                                            std::uint16_t ProgressStep) {
    TBaseFile* Source = nullptr;
    bool FileReadOnly = false;
    bool ReadOnly = true;
    const std::int32_t SourceHandle =
        OpenSharedFile(SourceName, InMemory, Source, FileReadOnly, ReadOnly, false, false, false);
    if (SourceHandle < 0) return SourceHandle;
    TCloseOnExit Close{*this, Source, InMemory, SourceHandle};
    std::lock_guard TargetSection(Target->FileSection);
    std::lock_guard SourceSection(Source->FileSection);
    TImageIO IO(*this);
    TProgressReports Reports(UserData, Progress, ProgressStep, Target->FileName);

    const std::int64_t ImageSize = Source->GetSize();
    Source->SeekFile(SourceHandle, FileSeekFromStart, 0);
    const bool Compressed = IO.ReadImageHeader(*Source, SourceHandle, 0);
    Target->SeekFile(TargetHandle, FileSeekFromStart, 0);
    std::vector<std::uint8_t> Chunk(ImageChunkBufferSize);
    std::int64_t Consumed = 0;
    if (Compressed) {
        TByteBuffer Piece;
        for (;;) {
            std::int32_t Length = 0;
            if (!IO.ReadChunkLength(*Source, SourceHandle, Length) || Length == 0) break;
            if (Length < 0) {  // passed over
                Consumed += 4;
                continue;
            }
            if (IO.Read(*Source, SourceHandle, Chunk.data(), Length) != Length) break;
            IO.Unpack(Chunk, Length, Piece);
            if (!Piece.empty())
                IO.Write(*Target, TargetHandle, Piece.data(), static_cast<std::int32_t>(Piece.size()));
            Consumed += std::int64_t{Length} + 4;
            Reports.Count(Consumed, ImageSize - ImageHeaderSize);
        }
    } else {
        for (;;) {
            const std::int32_t Got = IO.Read(*Source, SourceHandle, Chunk.data(), ImagePieceSize);
            if (Got > 0) IO.Write(*Target, TargetHandle, Chunk.data(), Got);
            Consumed += Got;
            Reports.Count(Consumed, ImageSize);
            if (Got < ImagePieceSize) break;
        }
    }
    IO.EndTarget(*Target, TargetHandle);
    Reports.Finish();
    return 0;
}

void TDataEngine::ReadImage(TBaseFile* Target, std::int32_t TargetHandle, TBaseFile* Source,
                            std::int32_t SourceHandle, std::int64_t Size, void* UserData,
                            TImageProgress Progress, std::uint16_t ProgressStep) {
    std::lock_guard TargetSection(Target->FileSection);
    std::lock_guard SourceSection(Source->FileSection);
    TImageIO IO(*this);
    TProgressReports Reports(UserData, Progress, ProgressStep, Target->FileName);
    Target->SeekFile(TargetHandle, FileSeekFromStart, 0);
    IO.ReadSized(*Source, SourceHandle, Size, Target, TargetHandle, &Reports);
    IO.EndTarget(*Target, TargetHandle);
    Reports.Finish();
}

void TDataEngine::SkipImage(TBaseFile* Source, std::int32_t SourceHandle, std::int64_t Size) {
    std::lock_guard SourceSection(Source->FileSection);
    TImageIO(*this).ReadSized(*Source, SourceHandle, Size, nullptr, 0, nullptr);
}

}  // namespace rezezo
