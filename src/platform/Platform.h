#pragma once
#include "platform/DesktopLimits.h"

namespace quill {

class DisplayServer;
class ContentProvider;
class ScreenStreamFactory;
class ScreenCaptureFactory;
class AssetWriterFactory;
class CaptureDeviceProvider;
class InputEventSource;
class WindowSystem;
class FileSync;

// The services the session, recorders and listers use, all behind interfaces
// so a scripted platform can drive them in tests.
struct Platform {
    DisplayServer& displays;
    ContentProvider& content;
    ScreenStreamFactory& streams;
    ScreenCaptureFactory& screenCapture;
    AssetWriterFactory& writers;
    CaptureDeviceProvider& devices;
    InputEventSource& input;
    WindowSystem& windows;
    FileSync& files;
    DesktopLimits limits{};
};

}  // namespace quill
