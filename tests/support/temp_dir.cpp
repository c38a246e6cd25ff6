/*
 * Makes a unique folder under the system temporary directory and removes it recursively at
 * destruction. It also writes text files byte for byte, with no newline translation.
 */
#include "temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvanore-test-XXXXXX").string();
    // mkdtemp fills in the six X's in place, so the pattern string becomes the folder's path.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& text) const
{
    const std::string path = file(name);
    writeTextFile(path, text);
    return path;
}

void writeTextFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    // The stream is checked after writing, which catches a failed open as well as a failed write.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}
