// Test helpers: hex, vector files, temporary files and the reference openssl.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vrt::test {

using Bytes = std::vector<uint8_t>;

Bytes fromHex(const std::string &hex);  // spaces and colons are ignored
std::string toHex(const uint8_t *data, size_t len);
inline std::string toHex(const Bytes &b) { return toHex(b.data(), b.size()); }

Bytes randomBytes(size_t n, uint64_t seed);

// A vector file holds blocks of "Name = value" lines separated by blank
// lines; "#" starts a comment. Each block becomes one map.
using VectorBlock = std::map<std::string, std::string>;
std::vector<VectorBlock> readVectorFile(const std::string &path);

// A folder under /tmp removed with everything in it when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string &path, const Bytes &data);
Bytes readFile(const std::string &path);

struct CommandResult {
    int status = -1;      // exit status, or -1 when it did not run
    std::string output;   // standard output
};
// Runs argv without a shell, standard input from inputFile when given.
CommandResult runCommand(const std::vector<std::string> &argv, const std::string &inputFile = {});
// Runs the openssl command with the GOST engine and provider loaded.
CommandResult runOpenssl(const std::vector<std::string> &args, const std::string &inputFile = {});
// True when openssl knows the GOST algorithms here; tests skip otherwise.
bool opensslHasGost();

} // namespace vrt::test
