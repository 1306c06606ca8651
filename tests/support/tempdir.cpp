/*
 * Creates a uniquely named directory that lives as long as its object; the static helpers take
 * full paths and keep no state.
 */
#include "tempdir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace PharoluxTest {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pharolux-test-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy
    // of the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    dirPath = buffer.data();
}

TempDir::~TempDir()
{
    // With an error_code, a failed removal is not thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dirPath, ignored);
}

void TempDir::writeFile(const std::string& path, const std::string& content)
{
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << content;
}

std::string TempDir::readFile(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

mode_t TempDir::modeOf(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return static_cast<mode_t>(-1);
    // The mask drops the file type, so a regular file gives 0644 and not 0100644; no masked value
    // can equal the failure result.
    return info.st_mode & 07777;
}

// A directory that cannot be opened gives an empty list, just as an empty one does.
std::vector<std::string> TempDir::filesIn(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace PharoluxTest
