/*
 * Tests the X11 side that feeds the window filter. windowLayer turns a window kind and a flag into
 * a layer, describeClient turns an X11Client into a WindowDescription, and opacityFromProperty
 * converts a 32-bit opacity value. applicationOf derives a pid's RunningApplication from all
 * client windows, keeping only those owned by that pid.
 */
#include "x11/X11Client.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

// Only pid, kind and the skip-taskbar flag are set, and every other field keeps its default.
X11Client client(int32_t pid, X11WindowKind kind, bool skipTaskbar = false) {
    X11Client c;
    c.pid = pid;
    c.kind = kind;
    c.skipTaskbar = skipTaskbar;
    return c;
}

// Only the normal and none kinds with a false flag give layer 0, the only layer the window filter
// lists.
TEST(X11Client, OnlyNormalAndUntypedManagedWindowsAreAtLayerZero) {
    EXPECT_EQ(windowLayer(X11WindowKind::normal, false), 0);
    EXPECT_EQ(windowLayer(X11WindowKind::none, false), 0);
    EXPECT_NE(windowLayer(X11WindowKind::none, true), 0);
    for (X11WindowKind kind : {X11WindowKind::dialog, X11WindowKind::utility, X11WindowKind::toolbar,
                               X11WindowKind::menu, X11WindowKind::dock, X11WindowKind::desktop,
                               X11WindowKind::splash, X11WindowKind::notification, X11WindowKind::popup})
        EXPECT_NE(windowLayer(kind, false), 0) << static_cast<int>(kind);
}

TEST(X11Client, DescriptionTakesClassAsOwnerAndFrameAsBounds) {
    X11Client c = client(77, X11WindowKind::normal);
    // The xid becomes the description's number.
    c.xid = 0x1400001;
    c.title = "Title";
    c.classInstance = "instance";
    // className, not classInstance, becomes the ownerName.
    c.className = "Class";
    c.opacity = 0.5;
    c.frame = Rect{-10, 20, 300, 200};
    WindowDescription d = describeClient(c);
    EXPECT_EQ(d.layer, 0);
    EXPECT_EQ(d.number, 0x1400001);
    EXPECT_EQ(d.ownerPid, 77);
    EXPECT_EQ(d.bounds, (Rect{-10, 20, 300, 200}));
    EXPECT_EQ(d.alpha, 0.5);
    EXPECT_EQ(d.ownerName, "Class");
    EXPECT_EQ(d.name, "Title");

    // A default client leaves all these optionals empty, while layer and number are not checked
    // here.
    X11Client bare;
    WindowDescription empty = describeClient(bare);
    EXPECT_FALSE(empty.ownerPid || empty.bounds || empty.alpha || empty.ownerName || empty.name);
}

TEST(X11Client, OpacityReadsAsTheClientSetIt) {
    // What clients store for an opacity: rounded or cut to the fixed point.
    auto rounded = [](double opacity) { return static_cast<uint32_t>(opacity * 0xffffffffu + 0.5); };
    // This stores the opacity truncated rather than rounded.
    auto cut = [](double opacity) { return static_cast<uint32_t>(opacity * 0xffffffffu); };
    // 0.01 stored either way must not read back above 0.01, so the filter drops it as in alpha001,
    // while 0.02 must read above it.
    EXPECT_FALSE(opacityFromProperty(rounded(0.01)) > 0.01);
    EXPECT_FALSE(opacityFromProperty(cut(0.01)) > 0.01);
    EXPECT_TRUE(opacityFromProperty(rounded(0.02)) > 0.01);
    EXPECT_TRUE(opacityFromProperty(cut(0.02)) > 0.01);
    EXPECT_NEAR(opacityFromProperty(rounded(0.5)), 0.5, 1e-7);
    // The full-scale value must read as exactly 1 and zero as exactly 0.
    EXPECT_EQ(opacityFromProperty(0xffffffffu), 1.0);
    EXPECT_EQ(opacityFromProperty(0), 0.0);
}

// Each case lists every client window and the expected policy and bundle for pid 5.
struct ApplicationCase {
    const char* name;
    std::vector<X11Client> clients;
    int policy;
    std::optional<std::string> bundle;
};

TEST(X11Client, ApplicationPolicyAndBundleFromItsWindows) {
    X11Client withClass = client(5, X11WindowKind::normal);
    withClass.classInstance = "editor";
    X11Client withGtkId = client(5, X11WindowKind::utility);
    withGtkId.gtkApplicationId = "org.example.Editor";
    withGtkId.classInstance = "editor-utility";
    X11Client otherProcess = client(6, X11WindowKind::normal);
    otherProcess.gtkApplicationId = "org.example.Other";
    X11Client overrideRedirect = client(5, X11WindowKind::none);
    overrideRedirect.overrideRedirect = true;

    // With no pid-5 window the result is prohibited with no bundle. A normal, untyped or dialog
    // window makes the application regular. Skip-taskbar, utility, dock or override-redirect
    // windows alone give accessory. A gtkApplicationId on any window beats a normal window's
    // classInstance, whatever the order.
    const std::vector<ApplicationCase> cases = {
        {"no windows", {otherProcess}, RunningApplication::prohibited, std::nullopt},
        {"normal window", {otherProcess, withClass}, RunningApplication::regular, "editor"},
        {"untyped window", {client(5, X11WindowKind::none)}, RunningApplication::regular, std::nullopt},
        {"dialog", {client(5, X11WindowKind::dialog)}, RunningApplication::regular, std::nullopt},
        {"skip-taskbar only", {client(5, X11WindowKind::normal, true)}, RunningApplication::accessory, std::nullopt},
        {"utility and dock only",
         {client(5, X11WindowKind::utility), client(5, X11WindowKind::dock)},
         RunningApplication::accessory,
         std::nullopt},
        {"override-redirect only", {overrideRedirect}, RunningApplication::accessory, std::nullopt},
        {"utility then normal", {withGtkId, withClass}, RunningApplication::regular, "org.example.Editor"},
        {"gtk id on a later window", {withClass, withGtkId}, RunningApplication::regular, "org.example.Editor"},
    };
    for (const ApplicationCase& testCase : cases) {
        // The pid is fixed at 5, so the pid-6 window's gtk id must be ignored.
        RunningApplication application = applicationOf(5, testCase.clients);
        EXPECT_EQ(application.activationPolicy, testCase.policy) << testCase.name;
        EXPECT_EQ(application.bundleIdentifier, testCase.bundle) << testCase.name;
    }
}

}  // namespace
}  // namespace quill
