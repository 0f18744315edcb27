// Loads the engine, reads an archive with it and unloads it, twice, in a
// process of its own: under LeakSanitizer anything the engine keeps for
// the life of the library and does not free at unload is reported at exit.
//
//     engine_unload_check ENGINE ARCHIVE FORMAT_ID
#include <cstdio>
#include <cstdlib>

#include "engine_test_support.h"
#include "platform/dynamic_library.h"
#include "platform/utf.h"

namespace {

using namespace enginetest;

// The archive is listed and extracted, so that libarchive and the engine
// make every allocation a real use makes (readers, names, the locale).
bool readOnce(const char* enginePath, const Bytes& archive, Byte formatId) {
    const HMODULE module = LoadLibraryW(platform::fromUtf8(enginePath).c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", enginePath);
        return false;
    }
    bool whole = false;
    {
        const auto create = reinterpret_cast<CreateObjectFunc>(GetProcAddress(module, kCreateObjectExport));
        ComPtr<IInArchive> reader;
        const GUID classId = engine::formatClassId(formatId);
        if (create != nullptr && create(&classId, &IID_IInArchive, reader.putVoid()) == S_OK) {
            ComPtr<MemoryInStream> stream(new MemoryInStream(archive));
            ComPtr<OpenCallback> callback(new OpenCallback);
            ComPtr<RecordingExtractCallback> extract(new RecordingExtractCallback);
            whole = reader->Open(stream.get(), nullptr, callback.get()) == S_OK && !listItems(*reader.get()).empty() &&
                    extractAll(*reader.get(), *extract.get()) == S_OK;
            reader->Close();
        }
    }
    return FreeLibrary(module) && whole;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: engine_unload_check ENGINE ARCHIVE FORMAT_ID\n");
        return 2;
    }
    const Bytes archive = readFile(argv[2]);
    const auto formatId = static_cast<Byte>(std::strtoul(argv[3], nullptr, 16));
    for (int round = 0; round < 2; ++round) {
        if (!readOnce(argv[1], archive, formatId)) {
            std::fprintf(stderr, "round %d failed\n", round);
            return 1;
        }
    }
    return 0;
}
