// The compressed file image: the form in which a whole file is copied,
// optionally compressed, into a file of its own or into a backup file. Its
// writer and its readers (TDataEngine::CopyToImageFile, CopyFromImageFile,
// WriteImage, ReadImage and SkipImage in file_images.cpp) share these
// constants.
//
// Level 0, a plain image: the file's bytes as they are.
// Level 1-9, a compressed image:
//   offset 0, 16 bytes: ImageDigest, the MD5 digest of "REZEZO_COMP";
//   offset 16, 1 byte: the compression level used;
//   offset 17: chunks, one per piece of the file, each
//     4 bytes: length n of the compressed data, signed 32-bit little-endian, at least 1;
//     n bytes: TDataEngine::Compress output of one piece.
// Pieces are ImagePieceSize bytes; the first shorter piece (possibly empty,
// then no chunk) ends the image. Nothing records the chunk count or the
// uncompressed size: an image in its own file ends with that file, one in a
// backup is read with the size the backup keeps for it. A reader takes an
// image to be compressed exactly when its first 16 bytes are the digest.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/core/md5.h"

namespace rezezo {

inline constexpr TMD5Digest ImageDigest = {0x54, 0x25, 0x7c, 0x98, 0x14, 0x1a, 0x5d, 0xcc,
                                           0xbf, 0x4e, 0x49, 0x51, 0xbe, 0xad, 0x66, 0xd4};
inline constexpr std::int32_t ImageHeaderSize = 17;
inline constexpr std::int32_t ImagePieceSize = 65536;
// A reader's chunk buffer. A stored length above it cannot come from
// compressing one piece: the image is damaged (15002).
inline constexpr std::int32_t ImageChunkBufferSize = 131072;

// Progress of an image operation: the name of the table-side file (the one
// copied out or restored) and a percentage from 0 to 100.
using TImageProgress = void (*)(void* UserData, std::string_view FileName, int Percent);

}  // namespace rezezo
