#pragma once
#include <memory>

namespace quill {

// The owner of a C library's handle: `Release` is the library's function that
// ends it (unref, free, destroy, disconnect), called once when the owner goes.
// Each library lists its handles and their release functions in one header
// (PulseCaptureHandles.h, FFmpegHandles.h, PipeWireCaptureHandles.h, X11Resource.h).
template <auto Release>
struct ReleaseWith {
    template <typename T>
    void operator()(T* handle) const {
        Release(handle);
    }
};

template <typename T, auto Release>
using UniqueHandle = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace quill
