// Settings objects redirected to a file of the test's own, and the text of
// such files, for the tests of the settings classes.
#pragma once

#include "test_util.h"

#include <string>
#include <sys/stat.h>
#include <utility>

namespace vrt::test {

// A settings class whose file lies where the test says, so that loading and
// saving run without touching /etc/vrt or a home folder.
template <class Settings>
class SettingsAt : public Settings {
public:
    template <class... Args>
    explicit SettingsAt(std::string path, Args &&...args) : Settings(std::forward<Args>(args)...), path_(std::move(path))
    {
    }
    std::string getPath() const override { return path_; }

private:
    std::string path_;
};

inline std::string readText(const std::string &path)
{
    const Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

inline void writeText(const std::string &path, const std::string &text)
{
    writeFile(path, Bytes(text.begin(), text.end()));
}

// The permission bits of a file, -1 when it is missing.
inline int fileMode(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

} // namespace vrt::test
