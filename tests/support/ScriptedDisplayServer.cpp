/*
 * Answers display-server queries entirely from settings the test makes. Displays, main display,
 * window list, applications, permission and a lost-connection reason are stored under one mutex,
 * and every query reads them under that lock. Display queries look the ID up in the display list,
 * and unknown IDs give default answers rather than errors.
 */
#include "support/ScriptedDisplayServer.h"

namespace quill::test {

void ScriptedDisplayServer::setPermitted(bool permitted) {
    std::lock_guard<std::mutex> guard(lock_);
    permitted_ = permitted;
}

void ScriptedDisplayServer::setDisplays(std::vector<ScriptedDisplay> displays) {
    std::lock_guard<std::mutex> guard(lock_);
    displays_ = std::move(displays);
}

void ScriptedDisplayServer::setMainDisplay(uint32_t displayID) {
    std::lock_guard<std::mutex> guard(lock_);
    mainDisplay_ = displayID;
}

void ScriptedDisplayServer::setDisplayListFails(bool fails) {
    std::lock_guard<std::mutex> guard(lock_);
    displayListFails_ = fails;
}

void ScriptedDisplayServer::setWindows(std::optional<std::vector<WindowDescription>> windows) {
    std::lock_guard<std::mutex> guard(lock_);
    windows_ = std::move(windows);
}

void ScriptedDisplayServer::setApplication(int32_t pid, RunningApplication application) {
    std::lock_guard<std::mutex> guard(lock_);
    applications_[pid] = std::move(application);
}

void ScriptedDisplayServer::loseConnection(std::string reason) {
    std::lock_guard<std::mutex> guard(lock_);
    // Once set, the reason stays; a later call only replaces it.
    lost_ = std::move(reason);
}

std::optional<std::string> ScriptedDisplayServer::connectionLost() {
    std::lock_guard<std::mutex> guard(lock_);
    return lost_;
}

bool ScriptedDisplayServer::preflightScreenCapture() {
    std::lock_guard<std::mutex> guard(lock_);
    return permitted_;
}

std::optional<std::vector<uint32_t>> ScriptedDisplayServer::activeDisplayList() {
    std::lock_guard<std::mutex> guard(lock_);
    // A failing list is reported as absent, whatever displays are set.
    if (displayListFails_) return std::nullopt;
    std::vector<uint32_t> ids;
    for (auto& display : displays_) ids.push_back(display.id);
    return ids;
}

uint32_t ScriptedDisplayServer::mainDisplay() {
    std::lock_guard<std::mutex> guard(lock_);
    // An explicitly set main display is returned even when no display has that ID. Otherwise the
    // first display is returned, or 0 when there are none.
    if (mainDisplay_) return *mainDisplay_;
    return displays_.empty() ? 0 : displays_.front().id;
}

std::optional<ScriptedDisplay> ScriptedDisplayServer::find(uint32_t displayID) const {
    // Linear search; with duplicate IDs the first display wins.
    for (auto& display : displays_)
        if (display.id == displayID) return display;
    return std::nullopt;
}

Rect ScriptedDisplayServer::displayBounds(uint32_t displayID) {
    std::lock_guard<std::mutex> guard(lock_);
    auto display = find(displayID);
    return display ? display->bounds : Rect{};
}

bool ScriptedDisplayServer::displayIsBuiltin(uint32_t displayID) {
    std::lock_guard<std::mutex> guard(lock_);
    auto display = find(displayID);
    // An unknown display counts as not built-in.
    return display && display->builtin;
}

std::optional<DisplayMode> ScriptedDisplayServer::displayMode(uint32_t displayID) {
    std::lock_guard<std::mutex> guard(lock_);
    auto display = find(displayID);
    // An unknown display and a known one without a mode both give nullopt.
    return display ? display->mode : std::nullopt;
}

std::optional<std::string> ScriptedDisplayServer::displayName(uint32_t displayID) {
    std::lock_guard<std::mutex> guard(lock_);
    auto display = find(displayID);
    return display ? display->name : std::nullopt;
}

std::optional<std::vector<WindowDescription>> ScriptedDisplayServer::onScreenWindows() {
    std::lock_guard<std::mutex> guard(lock_);
    // windows_ starts as an empty list rather than absent, so an untouched server reports a
    // working window list with no windows.
    return windows_;
}

std::optional<WindowDescription> ScriptedDisplayServer::describeWindow(uint32_t windowID) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!windows_) return std::nullopt;
    for (auto& window : *windows_)
        if (window.number && *window.number == int64_t(windowID)) return window;
    return std::nullopt;
}

std::optional<RunningApplication> ScriptedDisplayServer::runningApplication(int32_t pid) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = applications_.find(pid);
    if (found == applications_.end()) return std::nullopt;
    return found->second;
}

}  // namespace quill::test
