#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quillora::test {

// The whole file as it is now; empty while it does not exist yet (tests poll files other processes write).
inline std::string fileBytesOrEmpty(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace quillora::test
