#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/DisplayServer.h"

namespace quill::test {

// One display of a scripted desktop.
struct ScriptedDisplay {
    uint32_t id = 0;
    Rect bounds;  // global display space, points
    bool builtin = false;
    std::optional<DisplayMode> mode;
    std::optional<std::string> name;  // the desktop's own name ("Meta-0"), where it gives one
};

// A desktop whose displays, windows and applications the test sets. The main
// display is the first one unless the test names another. Unknown displays
// have zero bounds and no mode, unknown windows and processes are absent, as
// the window server reports them.
class ScriptedDisplayServer : public DisplayServer {
public:
    void setPermitted(bool permitted);
    void setDisplays(std::vector<ScriptedDisplay> displays);
    void setMainDisplay(uint32_t displayID);
    void setDisplayListFails(bool fails);
    // Front to back; absent: no window list is available.
    void setWindows(std::optional<std::vector<WindowDescription>> windows);
    void setApplication(int32_t pid, RunningApplication application);
    // From now on the connection counts as lost for this reason.
    void loseConnection(std::string reason);

    bool preflightScreenCapture() override;
    std::optional<std::vector<uint32_t>> activeDisplayList() override;
    uint32_t mainDisplay() override;
    Rect displayBounds(uint32_t displayID) override;
    bool displayIsBuiltin(uint32_t displayID) override;
    std::optional<DisplayMode> displayMode(uint32_t displayID) override;
    std::optional<std::string> displayName(uint32_t displayID) override;
    std::optional<std::vector<WindowDescription>> onScreenWindows() override;
    std::optional<WindowDescription> describeWindow(uint32_t windowID) override;
    std::optional<RunningApplication> runningApplication(int32_t pid) override;
    std::optional<std::string> connectionLost() override;

private:
    std::optional<ScriptedDisplay> find(uint32_t displayID) const;  // call with lock_ held

    mutable std::mutex lock_;
    bool permitted_ = true;
    std::vector<ScriptedDisplay> displays_;
    std::optional<uint32_t> mainDisplay_;
    bool displayListFails_ = false;
    std::optional<std::vector<WindowDescription>> windows_ = std::vector<WindowDescription>{};
    std::map<int32_t, RunningApplication> applications_;
    std::optional<std::string> lost_;
};

}  // namespace quill::test
