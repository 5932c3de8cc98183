/*
 * Makes a new directory under the system's temporary directory, writes files into it byte for byte
 * and removes the whole tree at the end. The constructor of the platform in use sets path_, and
 * write and the destructor rely on it. readFile is independent of the class and takes any path.
 */
#include "tests/support/ScratchDir.h"

#include <stdlib.h>  // mkdtemp

#include <random>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ombrex::test {

#if defined(_WIN32)
// Windows has no mkdtemp: random names until one is new.
ScratchDir::ScratchDir() {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / ("ombrex-test-" + std::to_string(random()));
        std::error_code error;
        // The result is false for a name already taken as well as for an error; both lead to
        // another try, so a directory that existed before is never adopted and later deleted.
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("no scratch directory could be made");
}
#else
ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ombrex-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    path_ = pattern;
}
#endif

ScratchDir::~ScratchDir() {
    // With an error_code, a file that cannot be removed does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::write(const std::string& name, const std::string& bytes) const {
    const std::string path = file(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Tested after close, since buffered bytes may reach the file only then.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace ombrex::test
