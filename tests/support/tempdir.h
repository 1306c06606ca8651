#ifndef PHAROLUX_TESTS_TEMPDIR_H
#define PHAROLUX_TESTS_TEMPDIR_H

#include <string>
#include <vector>

#include <sys/types.h>

namespace PharoluxTest {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dirPath; }
    std::string file(const std::string& name) const { return dirPath + "/" + name; }

    static void writeFile(const std::string& path, const std::string& content);
    static std::string readFile(const std::string& path);
    // The permission bits of a path; all bits set when it cannot be read.
    static mode_t modeOf(const std::string& path);
    // The names in a directory, sorted, without "." and "..".
    static std::vector<std::string> filesIn(const std::string& directory);

private:
    std::string dirPath;
};

} // namespace PharoluxTest

#endif
