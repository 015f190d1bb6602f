// Shared by the fuzz targets: a scratch folder of this process, where an
// input is written as a database file before the components read it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

// Removed with everything in it when the process ends.
struct TScratchDir {
    std::string Path;
    TScratchDir() {
        std::string Template = (std::filesystem::temp_directory_path() / "metastock-fuzz-XXXXXX").string();
        if (!mkdtemp(Template.data())) std::abort();
        Path = Template + "/";
    }
    ~TScratchDir() {
        std::error_code Ignored;
        std::filesystem::remove_all(Path, Ignored);
    }
};

inline const std::string& ScratchDir() {
    static const TScratchDir Dir;
    return Dir.Path;
}

inline void WriteFile(const std::string& Name, const uint8_t* Data, size_t Size) {
    FILE* File = std::fopen((ScratchDir() + Name).c_str(), "wb");
    if (!File) std::abort();
    if (Size > 0 && std::fwrite(Data, 1, Size, File) != Size) std::abort();
    std::fclose(File);
}

// A broken promise of the library: stop with a message so libFuzzer keeps the input.
#define FUZZ_CHECK(Condition)                                                                   \
    do {                                                                                        \
        if (!(Condition)) {                                                                     \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #Condition, __FILE__, __LINE__); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

}  // namespace fuzzsupport
