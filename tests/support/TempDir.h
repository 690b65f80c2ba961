// A directory of its own under /tmp for one test, removed with everything in
// it when the object goes.
#pragma once

#include <string>
#include <vector>

namespace support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Dir() const { return dir_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // Writes bytes to the file name (replacing it) and returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const; // "" when it cannot be read
    bool Exists(const std::string& name) const;
    // Every name in the directory, dot files included, sorted.
    std::vector<std::string> Entries() const;

private:
    std::string dir_;
};

} // namespace support
