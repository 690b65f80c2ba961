/*
 * Makes a uniquely named directory under /tmp on construction and deletes the whole tree on
 * destruction. In between, Write, Read and Exists reach files through Path, which puts that
 * directory in front of the name, and the binary stdio modes let bytes come back as they were
 * written.
 */
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <stdexcept>
#include <unistd.h>

namespace support {

TempDir::TempDir() {
    // mkdtemp fills in the six X's in place, so this must be a writable array; dir_ then takes the
    // finished name.
    char tmpl[] = "/tmp/lumo-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("cannot make a directory under /tmp");
    dir_ = tmpl;
}

TempDir::~TempDir() {
    if (std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir_.c_str());
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
    const std::string path = Path(name);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

std::string TempDir::Read(const std::string& name) const {
    std::string s;
    if (FILE* f = std::fopen(Path(name).c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

bool TempDir::Exists(const std::string& name) const { return access(Path(name).c_str(), F_OK) == 0; }

std::vector<std::string> TempDir::Entries() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    // readdir returns names in no set order; sorting lets a test compare the result with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace support
