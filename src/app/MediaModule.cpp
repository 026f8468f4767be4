#include "app/MediaModule.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "base/HelperError.h"
#include "base/Log.h"
#include "base/ThreadName.h"
#include "platform/MediaCodecs.h"

namespace quill {
namespace {

// Where the module lies relative to the program's own directory: installed,
// then in the build tree.
constexpr const char* kModuleDirectories[] = {"../lib/quill-capture", "lib/quill-capture"};

// The module's path: the first of kModuleDirectories that holds it, or the
// installed place when none does (the loader then says what is missing).
std::string modulePath() {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    std::filesystem::path directory = error ? std::filesystem::path(".") : program.parent_path();
    for (const char* relative : kModuleDirectories) {
        std::filesystem::path candidate = directory / relative / kMediaModuleFile;
        if (std::filesystem::exists(candidate, error)) return candidate.lexically_normal().string();
    }
    return (directory / kModuleDirectories[0] / kMediaModuleFile).lexically_normal().string();
}

// The module, loaded once for the whole process and never unloaded (threads
// and handlers of its libraries may outlive any one user).
class MediaModuleLoader {
public:
    static MediaModuleLoader& shared() {
        static MediaModuleLoader* instance = new MediaModuleLoader();  // lives for the whole process
        return *instance;
    }

    void startLoading() {
        std::lock_guard lock(mutex_);
        if (asked_) return;
        asked_ = true;
        loading_ = std::thread([this] {
            setThreadName("quill.media");
            load();
        });
    }

    // Throws PlatformError when the module cannot be loaded.
    const MediaCodecs& codecs() {
        std::lock_guard lock(mutex_);
        asked_ = true;
        if (loading_.joinable()) loading_.join();   // load() takes no lock
        load();                                     // nothing after the thread's
        if (!codecs_)
            throw PlatformError("cannot load the media module (" + error_ + ")");
        return *codecs_;
    }

private:
    void load() {
        std::call_once(loaded_, [this] {
            std::string path = modulePath();
            // RTLD_NOW: a library or symbol that is missing fails here, not
            // in the middle of a recording.
            void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            void* entry = module ? ::dlsym(module, kMediaCodecsSymbol) : nullptr;
            if (!entry) {
                const char* why = ::dlerror();
                error_ = why ? why : path + ": not found";
                capLog("media module: " + error_);
                return;
            }
            codecs_ = reinterpret_cast<decltype(&quill_media_codecs)>(entry)();
        });
    }

    std::mutex mutex_;
    bool asked_ = false;
    std::thread loading_;
    std::once_flag loaded_;
    const MediaCodecs* codecs_ = nullptr;
    std::string error_;
};

// Makes the module's writer factory on the first writer.
class ModuleWriterFactory : public AssetWriterFactory {
public:
    std::unique_ptr<AssetWriter> makeWriter(const std::string& path, FileType type) override {
        std::call_once(made_, [this] { factory_ = MediaModuleLoader::shared().codecs().makeWriters(); });
        return factory_->makeWriter(path, type);
    }

private:
    std::once_flag made_;   // a throw leaves it unset: the next writer tries again
    std::unique_ptr<AssetWriterFactory> factory_;
};

}  // namespace

void startLoadingMediaModule() { MediaModuleLoader::shared().startLoading(); }

std::unique_ptr<AssetWriterFactory> makeMediaModuleWriterFactory() { return std::make_unique<ModuleWriterFactory>(); }

PictureDecoderMaker mediaModuleMjpegDecoder() {
    return [] { return MediaModuleLoader::shared().codecs().makeMjpegDecoder(); };
}

}  // namespace quill
