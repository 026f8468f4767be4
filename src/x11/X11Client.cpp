/*
 * Turns client records read from the window tree into the generic window and application
 * descriptions. It gives a layer for each EWMH window type, opacity at float precision, and a
 * window-list entry for each client. It also judges an application's activation policy and
 * identifier from every client that shares its pid. The functions are pure and share no state.
 */
#include "x11/X11Client.h"

namespace quill {

int64_t windowLayer(X11WindowKind kind, bool overrideRedirect) {
    switch (kind) {
    case X11WindowKind::none:
        // Untyped windows count as normal unless they are override-redirect, which puts them with
        // popups in the overlay layer.
        return overrideRedirect ? WindowLayer::overlay : WindowLayer::normal;
    case X11WindowKind::normal:
        return WindowLayer::normal;
    case X11WindowKind::dialog:
        return WindowLayer::modalPanel;
    case X11WindowKind::utility:
    case X11WindowKind::toolbar:
    case X11WindowKind::menu:
        return WindowLayer::floating;
    case X11WindowKind::dock:
        return WindowLayer::dock;
    case X11WindowKind::desktop:
        return WindowLayer::desktop;
    case X11WindowKind::splash:
    case X11WindowKind::notification:
    case X11WindowKind::popup:
        return WindowLayer::overlay;
    }
    // Reached only for a value outside the enumerators, which is treated like an override-redirect
    // window.
    return WindowLayer::overlay;
}

double opacityFromProperty(uint32_t value) {
    // The property's fixed point cannot hold a value like 0.01 exactly: a
    // window set to 0.01 reads back a hair above or below it. Window servers
    // keep alpha as a float, where both neighbours are the float nearest
    // 0.01, so the window reads as set.
    return static_cast<float>(static_cast<double>(value) / 0xffffffffu);
}

WindowDescription describeClient(const X11Client& client) {
    WindowDescription description;
    description.layer = windowLayer(client.kind, client.overrideRedirect);
    description.number = client.xid;
    // Without _NET_WM_PID the description keeps its default owner pid.
    if (client.pid) description.ownerPid = *client.pid;
    description.bounds = client.frame;
    description.alpha = client.opacity;
    description.ownerName = client.className;
    description.name = client.title;
    return description;
}

bool isTaskbarWindow(const X11Client& client) {
    if (client.skipTaskbar) return false;
    // Untyped override-redirect windows, such as bare popups, never count here.
    return client.kind == X11WindowKind::normal || client.kind == X11WindowKind::dialog ||
           (client.kind == X11WindowKind::none && !client.overrideRedirect);
}

RunningApplication applicationOf(int32_t pid, const std::vector<X11Client>& clients) {
    RunningApplication application;
    // Stays prohibited when no client carries the pid. The first match raises it to accessory and
    // any task-bar window raises it to regular, which later clients cannot lower.
    application.activationPolicy = RunningApplication::prohibited;
    std::optional<std::string> instance;
    for (const X11Client& client : clients) {
        if (client.pid != pid) continue;
        if (application.activationPolicy == RunningApplication::prohibited)
            application.activationPolicy = RunningApplication::accessory;
        if (isTaskbarWindow(client)) application.activationPolicy = RunningApplication::regular;
        // Empty identifiers are skipped. With ids "" then "a.b" and a WM_CLASS instance "app", the
        // result is a.b; with no id at all it falls back to "app".
        if (!application.bundleIdentifier && client.gtkApplicationId && !client.gtkApplicationId->empty())
            application.bundleIdentifier = client.gtkApplicationId;
        if (!instance && client.classInstance && !client.classInstance->empty()) instance = client.classInstance;
    }
    if (!application.bundleIdentifier) application.bundleIdentifier = instance;
    return application;
}

}  // namespace quill
