#include "host/cli/PatternPatch.h"

#include "frontend/FactoryPatches.h"
#include "frontend/TextLines.h"

#include <sys/stat.h>

namespace cli {

namespace {

// Where a file named in the pattern is looked for: beside the pattern's own
// file; standard input and the demo have none, so the current folder.
std::string Beside(const Pattern& pattern, const std::string& name) {
    if (name[0] == '/' || pattern.Name.empty() || pattern.Name[0] == '<') return name;
    const size_t slash = pattern.Name.find_last_of('/');
    return slash == std::string::npos ? name : pattern.Name.substr(0, slash + 1) + name;
}

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

bool LoadPatternPatch(const Pattern& pattern, PatchFile& out, std::string& error) {
    const std::string& name = pattern.PatchName;
    if (const FactoryPatchText* factory = FindFactoryPatch(name))
        return ParsePatchFile(factory->Text, "patches/" + name + ".txt", out, error);
    const std::string path = Beside(pattern, name);
    if (!IsFile(path)) {
        error = pattern.Name + ":" + std::to_string(pattern.PatchLine) + ": patch " + textfile::Quote(name) +
                " is neither a factory patch (" + FactoryPatchNames() + ") nor a file (" + path + ")";
        return false;
    }
    return LoadPatchFile(path, out, error);
}

} // namespace cli
