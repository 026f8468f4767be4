/*
 * Builds a SplitInputEventSource from two scripted sources and checks that pointer access and
 * cursor location come from the first source, while event access and global monitors come from the
 * second. The two sources have different cursors, {3, 4} and {50, 60}, so the reported location
 * shows which source answered. Monitors must land only on the events source, receive events while
 * installed and stop receiving them once removed.
 */
#include <vector>

#include <gtest/gtest.h>

#include "platform/SplitInputEventSource.h"
#include "support/ScriptedDesktop.h"

namespace quill::test {
namespace {

// split is the access the combined source should report: the pointer flag of pointerSource with
// the events flag of eventSource. For example, {true, true} + {true, false} gives {true, false}.
struct SplitCase {
    InputAccess pointerSource;
    InputAccess eventSource;
    InputAccess split;
};

TEST(SplitInputEventSourceTest, ThePointerComesFromOneSourceAndTheEventsFromTheOther) {
    const std::vector<SplitCase> cases = {
        {{.pointer = true, .events = true}, {.pointer = true, .events = true}, {.pointer = true, .events = true}},
        {{.pointer = true, .events = true}, {.pointer = true, .events = false}, {.pointer = true, .events = false}},
        {{.pointer = false, .events = true}, {.pointer = true, .events = true}, {.pointer = false, .events = true}},
        {{.pointer = false, .events = false}, {.pointer = false, .events = true}, {.pointer = false, .events = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pointerSource.pointer << c.pointerSource.events << " + "
                                          << c.eventSource.pointer << c.eventSource.events);
        ScriptedInputSource pointer, events;
        pointer.setAccess(c.pointerSource);
        events.setAccess(c.eventSource);
        pointer.setCursor({3, 4});
        events.setCursor({50, 60});
        SplitInputEventSource split(pointer, events);
        EXPECT_EQ(split.access(), c.split);
        // The events source also has a cursor, yet without pointer access the location must be
        // empty rather than {50, 60}.
        EXPECT_EQ(split.cursorLocation(), c.split.pointer ? std::optional<Point>(Point{3, 4}) : std::nullopt);

        auto handle = split.addGlobalMonitor([](const RawInputEvent&) {});
        EXPECT_EQ(handle.has_value(), c.split.events);
        EXPECT_EQ(pointer.monitorsInstalled(), 0);
        EXPECT_EQ(events.monitorsInstalled(), c.split.events ? 1 : 0);
        if (handle) {
            // deliver is expected to succeed only while the monitor is installed, so the false
            // after removeMonitor proves the removal reached the events source.
            EXPECT_TRUE(events.deliver(RawInputEvent{}));
            split.removeMonitor(*handle);
            EXPECT_FALSE(events.deliver(RawInputEvent{}));
        }
    }
}

}  // namespace
}  // namespace quill::test
