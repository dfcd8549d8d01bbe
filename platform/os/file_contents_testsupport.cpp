#include "platform/os/file_contents_testsupport.h"

#include <fstream>
#include <stdexcept>

namespace korvex::testing {

void PutFileContents(const std::string& Path, const std::string& Bytes)
{
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out << Bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + Path);
}

std::string GetFileContents(const std::string& Path)
{
    // In blocks: a stream iterator costs a call per byte, which the
    // sanitizers make dear on files of megabytes.
    std::ifstream in(Path, std::ios::binary);
    std::string Bytes;
    char Block[65536];
    while (in.read(Block, sizeof Block) || in.gcount() > 0) Bytes.append(Block, std::size_t(in.gcount()));
    return Bytes;
}

}  // namespace korvex::testing
