/*
 * Tests the window filter. listedWindow decides whether one WindowDescription becomes a
 * WindowInfo, given the pids to exclude and a BundleCache built over an application lookup, and
 * listedWindows applies the same decision to a whole list. A parameterised table starts every case
 * from one ordinary window, applies a single change and checks whether the window stays listed.
 * The remaining tests check the copied fields, the list order, that each pid is looked up at most
 * once, and that the cheaper checks drop a window before any lookup. The Applications fake counts
 * lookups per pid so the tests can assert on caching.
 */
#include "listing/WindowFilter.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quill {
namespace {

// These two pids form the excluded pair passed to every filter call, and the ownPid and parentPid
// cases expect windows owned by either one to be dropped.
constexpr int32_t kOwnPid = 4000;
constexpr int32_t kParentPid = 3999;
// This pid owns the ordinary window, and most tests register it as a regular application with a
// bundle.
constexpr int32_t kAppPid = 500;

// An ordinary window of a regular application: listed unless a case changes it.
WindowDescription ordinaryWindow() {
    // Every field passes the filter: layer 0, a 640x480 frame above the 120x80 minimum the cases
    // probe, full alpha, and both names non-empty.
    WindowDescription window;
    window.layer = 0;
    window.number = 42;
    window.ownerPid = kAppPid;
    window.bounds = Rect{10, 20, 640, 480};
    window.alpha = 1.0;
    window.ownerName = "Editor";
    window.name = "notes.txt";
    return window;
}

// Running applications by pid, counting how often each is asked for.
struct Applications {
    // An entry holding nullopt and a missing entry both make the lookup return nullopt.
    std::map<int32_t, std::optional<RunningApplication>> byPid;
    // The tests compare this whole map to prove both that results are cached and that no lookup
    // happened at all.
    std::map<int32_t, int> lookups;

    ApplicationLookup lookup() {
        // The lambda captures this, so the Applications object must outlive the lookup, and later
        // changes to byPid are seen by later calls.
        return [this](int32_t pid) -> std::optional<RunningApplication> {
            // The count is taken before the search, so misses such as pid 700 are counted too.
            ++lookups[pid];
            auto found = byPid.find(pid);
            return found == byPid.end() ? std::nullopt : found->second;
        };
    }
};

RunningApplication regularApp(std::optional<std::string> bundle) {
    return {RunningApplication::regular, std::move(bundle)};
}

struct FilterCase {
    std::string name;
    // This is a plain function pointer, which the captureless lambdas in the table convert to.
    void (*change)(WindowDescription&, Applications&);
    bool listed;
};

class WindowFilterCases : public ::testing::TestWithParam<FilterCase> {};

// Every case starts from the ordinary window owned by a regular application with a bundle, so only
// the case's one change can drop it.
TEST_P(WindowFilterCases, ListsOnlyOrdinaryApplicationWindows) {
    const FilterCase& testCase = GetParam();
    Applications apps;
    apps.byPid[kAppPid] = regularApp("org.example.Editor");
    WindowDescription window = ordinaryWindow();
    testCase.change(window, apps);

    // A fresh cache is built for each case, so no lookup result carries over from an earlier case.
    BundleCache bundles(apps.lookup());
    std::optional<WindowInfo> info = listedWindow(window, {kOwnPid, kParentPid}, bundles);
    EXPECT_EQ(info.has_value(), testCase.listed);
}

// The boundaries shown here are that widths of 119 and 119.5 are dropped while exactly 120x80 is
// listed even at a negative origin, alpha 0.01 and 0 are dropped while 0.02 and a missing alpha
// are listed, and a title or app name may be empty or missing alone but not both.
const FilterCase kFilterCases[] = {
    {"ordinary", [](WindowDescription&, Applications&) {}, true},
    {"noLayer", [](WindowDescription& w, Applications&) { w.layer.reset(); }, false},
    {"floatingLayer", [](WindowDescription& w, Applications&) { w.layer = 3; }, false},
    {"negativeLayer", [](WindowDescription& w, Applications&) { w.layer = -2147483623; }, false},
    {"noNumber", [](WindowDescription& w, Applications&) { w.number.reset(); }, false},
    {"noPid", [](WindowDescription& w, Applications&) { w.ownerPid.reset(); }, false},
    {"ownPid",
     [](WindowDescription& w, Applications& a) {
         // The own pid is registered as a regular application, so only the pid exclusion can drop
         // this window.
         w.ownerPid = kOwnPid;
         a.byPid[kOwnPid] = regularApp("quill");
     },
     false},
    {"parentPid",
     [](WindowDescription& w, Applications& a) {
         w.ownerPid = kParentPid;
         a.byPid[kParentPid] = regularApp("host");
     },
     false},
    {"noBounds", [](WindowDescription& w, Applications&) { w.bounds.reset(); }, false},
    {"width119", [](WindowDescription& w, Applications&) { w.bounds = Rect{0, 0, 119, 400}; }, false},
    {"width119Half", [](WindowDescription& w, Applications&) { w.bounds = Rect{0, 0, 119.5, 400}; }, false},
    {"height79", [](WindowDescription& w, Applications&) { w.bounds = Rect{0, 0, 400, 79}; }, false},
    {"exactly120x80", [](WindowDescription& w, Applications&) { w.bounds = Rect{-50, -40, 120, 80}; }, true},
    {"alpha001", [](WindowDescription& w, Applications&) { w.alpha = 0.01; }, false},
    {"alphaZero", [](WindowDescription& w, Applications&) { w.alpha = 0.0; }, false},
    {"alpha002", [](WindowDescription& w, Applications&) { w.alpha = 0.02; }, true},
    {"noAlpha", [](WindowDescription& w, Applications&) { w.alpha.reset(); }, true},
    {"emptyTitleWithApp", [](WindowDescription& w, Applications&) { w.name = ""; }, true},
    {"noTitleWithApp", [](WindowDescription& w, Applications&) { w.name.reset(); }, true},
    {"titleWithoutApp", [](WindowDescription& w, Applications&) { w.ownerName.reset(); }, true},
    {"titleAndAppEmpty",
     [](WindowDescription& w, Applications&) {
         w.name = "";
         w.ownerName = "";
     },
     false},
    {"titleAndAppMissing",
     [](WindowDescription& w, Applications&) {
         w.name.reset();
         w.ownerName.reset();
     },
     false},
    {"accessoryApp",
     [](WindowDescription&, Applications& a) {
         // An accessory application with a bundle is still dropped, and with prohibited and
         // missing applications this leaves only regular ones listed.
         a.byPid[kAppPid] = RunningApplication{RunningApplication::accessory, "org.example.Tray"};
     },
     false},
    {"prohibitedApp",
     [](WindowDescription&, Applications& a) {
         a.byPid[kAppPid] = RunningApplication{RunningApplication::prohibited, std::nullopt};
     },
     false},
    {"noRunningApp", [](WindowDescription&, Applications& a) { a.byPid.erase(kAppPid); }, false},
    {"regularWithoutBundleId", [](WindowDescription&, Applications& a) { a.byPid[kAppPid] = regularApp(std::nullopt); },
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, WindowFilterCases, ::testing::ValuesIn(kFilterCases),
                         [](const auto& test) { return test.param.name; });

// The empty title is copied as empty, the app comes from ownerName, the bundleId from the running
// application, and the frame keeps its fractional negative x.
TEST(WindowFilter, CopiesTheListedFields) {
    Applications apps;
    apps.byPid[kAppPid] = regularApp("org.example.Editor");
    WindowDescription window = ordinaryWindow();
    window.name = "";
    window.bounds = Rect{-1920.5, 12, 800, 600};

    // listedWindows takes the lookup itself rather than a BundleCache.
    auto listed = listedWindows({window}, {kOwnPid, kParentPid}, apps.lookup());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, 42u);
    EXPECT_EQ(listed[0].title, "");
    EXPECT_EQ(listed[0].app, "Editor");
    EXPECT_EQ(listed[0].bundleId, "org.example.Editor");
    EXPECT_EQ(listed[0].pid, kAppPid);
    EXPECT_EQ(listed[0].frame, (RectJSON{-1920.5, 12, 800, 600}));
}

TEST(WindowFilter, RegularApplicationWithoutBundleIdHasEmptyBundleId) {
    Applications apps;
    apps.byPid[kAppPid] = regularApp(std::nullopt);
    auto listed = listedWindows({ordinaryWindow()}, {kOwnPid, kParentPid}, apps.lookup());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].bundleId, "");
}

// Windows 1 to 6 alternate between a regular and an accessory owner, and two more windows belong
// to pid 700, which has no application. Only the odd windows are expected, in input order. Each of
// the three pids is looked up exactly once, including the missing one, despite it owning two
// windows.
TEST(WindowFilter, LooksUpEachProcessOnceAndKeepsTheListOrder) {
    Applications apps;
    apps.byPid[kAppPid] = regularApp("org.example.Editor");
    apps.byPid[600] = RunningApplication{RunningApplication::accessory, "org.example.Tray"};
    std::vector<WindowDescription> windows;
    for (uint32_t number : {1u, 2u, 3u, 4u, 5u, 6u}) {
        WindowDescription window = ordinaryWindow();
        window.number = number;
        window.ownerPid = number % 2 ? kAppPid : 600;  // odd: regular, even: accessory
        windows.push_back(window);
    }
    WindowDescription gone = ordinaryWindow();
    gone.number = 7;
    gone.ownerPid = 700;  // no such application
    windows.push_back(gone);
    windows.push_back(gone);

    auto listed = listedWindows(windows, {kOwnPid, kParentPid}, apps.lookup());
    std::vector<uint32_t> ids;
    for (const WindowInfo& info : listed) ids.push_back(info.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 3, 5}));
    EXPECT_EQ(apps.lookups, (std::map<int32_t, int>{{kAppPid, 1}, {600, 1}, {700, 1}}));
}

// A too-small frame, the own pid and missing names each drop a window, and the empty lookup map
// shows that none of them reached the application lookup.
TEST(WindowFilter, EarlierTestsDropAWindowBeforeItsApplicationIsLookedUp) {
    Applications apps;
    apps.byPid[kAppPid] = regularApp("org.example.Editor");
    WindowDescription tiny = ordinaryWindow();
    tiny.bounds = Rect{0, 0, 50, 50};
    WindowDescription own = ordinaryWindow();
    own.ownerPid = kOwnPid;
    WindowDescription unnamed = ordinaryWindow();
    unnamed.name.reset();
    unnamed.ownerName.reset();

    auto listed = listedWindows({tiny, own, unnamed}, {kOwnPid, kParentPid}, apps.lookup());
    EXPECT_TRUE(listed.empty());
    EXPECT_TRUE(apps.lookups.empty());
}

// textFor returns the bundle text for a regular application, and the dropped sentinel for an
// accessory or unknown pid. The repeated query for pid 2 is answered from the cache, as the lookup
// counts show.
TEST(BundleCache, MarksProcessesWhoseWindowsAreDropped) {
    Applications apps;
    apps.byPid[1] = regularApp("org.example.One");
    apps.byPid[2] = RunningApplication{RunningApplication::accessory, "org.example.Two"};
    BundleCache bundles(apps.lookup());
    EXPECT_EQ(bundles.textFor(1), "org.example.One");
    EXPECT_EQ(bundles.textFor(2), BundleCache::dropped);
    EXPECT_EQ(bundles.textFor(3), BundleCache::dropped);
    EXPECT_EQ(bundles.textFor(2), BundleCache::dropped);
    EXPECT_EQ(apps.lookups, (std::map<int32_t, int>{{1, 1}, {2, 1}, {3, 1}}));
}

}  // namespace
}  // namespace quill
