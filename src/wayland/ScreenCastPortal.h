#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "wayland/SdBus.h"

namespace quill {

// A stream as the portal describes it. xdg-desktop-portal-wlr 0.7 reports
// position 0,0 and source type 2 for every monitor: only the node id and the
// size are worth anything, and the size only until the output changes.
struct PortalStreamInfo {
    uint32_t nodeId = 0;
    std::optional<int> width, height;
    std::optional<int> x, y;
};

// An open screen-cast session: the bus connection that made it (the portal
// ends the cast when that connection goes), its handle, the PipeWire remote
// and the stream. Closing it closes the portal session.
class ScreenCastGrant {
public:
    ScreenCastGrant(sdbus::BusPtr bus, std::string sessionHandle, int pipewireFd, PortalStreamInfo stream,
                    std::optional<std::string> restoreToken, bool cursorMetadata);
    ~ScreenCastGrant();
    ScreenCastGrant(const ScreenCastGrant&) = delete;
    ScreenCastGrant& operator=(const ScreenCastGrant&) = delete;

    // The PipeWire remote's socket; the grant keeps ownership.
    int pipewireFd() const { return pipewireFd_; }
    const PortalStreamInfo& stream() const { return stream_; }
    const std::optional<std::string>& restoreToken() const { return restoreToken_; }
    // The cast carries the pointer as metadata (the portal offered that cursor mode).
    bool cursorMetadata() const { return cursorMetadata_; }

private:
    sdbus::BusPtr bus_;
    std::string sessionHandle_;
    int pipewireFd_;
    PortalStreamInfo stream_;
    std::optional<std::string> restoreToken_;
    bool cursorMetadata_;
};

// The org.freedesktop.portal.ScreenCast interface of xdg-desktop-portal.
// Every D-Bus call and every wait for a Response ends by the deadline given.
namespace screencast {

using Clock = sdbus::Clock;

// Whether the interface is there and offers monitor capture. Never shows a
// dialog; false when the portal does not answer by the deadline.
bool offersMonitorCapture(Clock::time_point deadline);

// What the handshake says while it waits longer than its short bounds, and
// how the host's stop ends the person's choice.
struct LongWaits {
    // Start's answer did not come at once: the desktop's dialog may be open,
    // and the answer may take up to `seconds` more.
    std::function<void(double seconds)> choosing;
    // The portal's backend answered as one that is starting again: the
    // handshake waits for it up to `seconds` and asks once more.
    std::function<void(double seconds)> backendRestarting;
    // Readable once the choice is to end (the host stopped): the dialog's
    // request is closed and the handshake throws
    // HelperError::screenSharingDeclined. -1: the choice is never ended.
    int endChoiceFd = -1;
};

// The handshake for one monitor, cursor kept out of the picture, permission
// kept (persist mode 2) and `restoreToken` offered: CreateSession,
// SelectSources, Start, OpenPipeWireRemote. The steps that no person holds up
// end within `budget` (the part before the dialog, and again the part
// after it); the person gets up to two minutes to choose. Throws
// HelperError::screenSharingDeclined when the person declined (or the choice
// was ended), HelperError::screenSharingUnanswered when nobody chose in time,
// PlatformError when the portal is missing, failed or did not answer in its
// bounds.
std::unique_ptr<ScreenCastGrant> castMonitor(const std::optional<std::string>& restoreToken, Clock::duration budget,
                                             const LongWaits& waits = {});

// The same handshake for one window, which the person chooses in the
// desktop's dialog (or the restore token names). Throws
// HelperError::sourceNotFound when the portal offers no window sources
// (xdg-desktop-portal-wlr), else as castMonitor.
std::unique_ptr<ScreenCastGrant> castWindow(const std::optional<std::string>& restoreToken, Clock::duration budget,
                                            const LongWaits& waits = {});

}  // namespace screencast
}  // namespace quill
