#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

class X11Connection;

// Turns text properties in encodings other than UTF8_STRING and STRING
// (COMPOUND_TEXT from older toolkits, with ISO 2022 escapes for Cyrillic,
// Greek, CJK and the other character sets) into UTF-8 through Xlib's own
// text-property conversion. Xlib needs a display for it (it compares the
// encoding atom), so the first conversion opens an Xlib connection of its
// own; nothing is opened while every title is UTF-8 or Latin-1. Used by one
// thread at a time.
class X11TextProperty {
public:
    X11TextProperty();
    ~X11TextProperty();
    X11TextProperty(const X11TextProperty&) = delete;
    X11TextProperty& operator=(const X11TextProperty&) = delete;

    // The text of a format-8 property of the encoding named `encoding`, as
    // UTF-8; absent when Xlib cannot convert it (or the display cannot be
    // opened).
    std::optional<std::string> toUtf8(std::string_view encoding, std::string_view bytes);

private:
    std::unique_ptr<X11Connection> display_;
    bool unavailable_ = false;  // opening the display failed once: not tried again
};

}  // namespace quill
