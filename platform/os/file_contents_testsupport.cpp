#include "platform/os/file_contents_testsupport.h"

#include <fstream>
#include <iterator>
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
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace korvex::testing
