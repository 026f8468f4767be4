// The X11 display server and content provider in this process, against a
// private Xvfb desktop.
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/HelperError.h"
#include "x11/X11ContentProvider.h"
#include "x11/X11DisplayServer.h"
#include "ScreenCaptureTestSupport.h"
#include "support/DesktopTest.h"

namespace quill::test {
namespace {

struct ContentAnswer {
    std::optional<ShareableContent> content;
    std::exception_ptr error;
};

// Asks for the content and waits for the answer (a generous guard, not a timing check).
ContentAnswer queryContent(ContentProvider& provider) {
    auto answer = std::make_shared<std::promise<ContentAnswer>>();
    auto future = answer->get_future();
    provider.getShareableContent([answer](std::optional<ShareableContent> content, std::exception_ptr error) {
        answer->set_value({std::move(content), error});
    });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the content query gave no answer";
        return {};
    }
    return future.get();
}

// Desktops without sound.
class X11Providers : public DesktopTest {
protected:
    X11Providers() : DesktopTest(silentDesktop()) {}
};

TEST_F(X11Providers, ContentHoldsDisplaysWindowsAndTheirApplications) {
    DesktopOptions options = silentDesktop();
    TestDesktop desktop(options);
    TestWindow window = desktop.openWindow(
        {"--title", "Content", "--class", "content.Content", "--gtk-app-id", "org.example.Content"});
    DisplayVariable display(desktop.display());

    auto provider = makeX11ContentProvider();
    ContentAnswer answer = queryContent(*provider);
    ASSERT_FALSE(answer.error) << describe(answer.error);
    ASSERT_TRUE(answer.content);
    ASSERT_EQ(answer.content->displays.size(), 1u);
    EXPECT_EQ(answer.content->displays[0].frame, (Rect{0, 0, 1920, 1080}));

    const ContentWindow* found = nullptr;
    for (const ContentWindow& candidate : answer.content->windows)
        if (candidate.windowID == window.id) found = &candidate;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->title, "Content");
    EXPECT_GE(found->frame.width, 400);
    ASSERT_TRUE(found->owningApplication);
    EXPECT_EQ(found->owningApplication->processID, window.pid);
    EXPECT_EQ(found->owningApplication->applicationName, "Content");
    EXPECT_EQ(found->owningApplication->bundleIdentifier, "org.example.Content");
    bool applicationListed = false;
    for (const ContentApplication& application : answer.content->applications)
        applicationListed = applicationListed || application.processID == window.pid;
    EXPECT_TRUE(applicationListed);
}

TEST_F(X11Providers, ContentWithoutCompositeIsNeitherContentNorError) {
    DesktopOptions options = silentDesktop();
    options.composite = false;
    options.windowManager = false;
    TestDesktop desktop(options);
    DisplayVariable display(desktop.display());

    auto provider = makeX11ContentProvider();
    ContentAnswer answer = queryContent(*provider);
    EXPECT_FALSE(answer.content);
    EXPECT_FALSE(answer.error) << describe(answer.error);
}

TEST_F(X11Providers, UnreachableDisplay) {
    DisplayVariable display(":65431");
    auto provider = makeX11ContentProvider();
    ContentAnswer answer = queryContent(*provider);
    EXPECT_FALSE(answer.content);
    ASSERT_TRUE(answer.error);
    EXPECT_NE(describe(answer.error).find(":65431"), std::string::npos) << describe(answer.error);

    auto displays = makeX11DisplayServer();
    EXPECT_FALSE(displays->preflightScreenCapture());
    EXPECT_FALSE(displays->activeDisplayList());
    EXPECT_FALSE(displays->onScreenWindows());
}

TEST_F(X11Providers, DisplayServerDescribesWindowsAndApplications) {
    DesktopOptions options = silentDesktop();
    TestDesktop desktop(options);
    TestWindow window = desktop.openWindow({"--title", "Described", "--class", "described.Described"});
    DisplayVariable display(desktop.display());

    auto displays = makeX11DisplayServer();
    ASSERT_TRUE(displays->preflightScreenCapture());
    auto ids = displays->activeDisplayList();
    ASSERT_TRUE(ids && ids->size() == 1);
    EXPECT_EQ(displays->mainDisplay(), ids->front());
    EXPECT_FALSE(displays->displayIsBuiltin(ids->front()));
    EXPECT_EQ(displays->displayBounds(ids->front()), (Rect{0, 0, 1920, 1080}));

    auto described = displays->describeWindow(static_cast<uint32_t>(window.id));
    ASSERT_TRUE(described && described->bounds);
    EXPECT_EQ(described->name, "Described");
    EXPECT_EQ(described->ownerPid, window.pid);
    auto listed = displays->onScreenWindows();
    ASSERT_TRUE(listed);
    bool sameBounds = false;
    for (const WindowDescription& candidate : *listed)
        if (candidate.number == static_cast<int64_t>(window.id)) sameBounds = candidate.bounds == described->bounds;
    EXPECT_TRUE(sameBounds);
    EXPECT_FALSE(displays->describeWindow(0x7ffffffe));

    auto application = displays->runningApplication(window.pid);
    ASSERT_TRUE(application);
    EXPECT_EQ(application->activationPolicy, RunningApplication::regular);
    EXPECT_EQ(application->bundleIdentifier, "described");
    EXPECT_FALSE(displays->runningApplication(0));
}

}  // namespace
}  // namespace quill::test
