#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/Output.h"
#include "base/HelperError.h"
#include "screen/ShareableContent.h"

namespace quill {
namespace {

// Short, so the tests stay quick; the session uses 4 seconds.
constexpr double kTimeout = 0.3;
// The time-out of the race test: the answer is timed for the same instant.
constexpr double kRaceTimeout = 0.01;

ShareableContent someContent(uint32_t displayID) {
    ShareableContent content;
    content.displays.push_back({displayID, Rect{0, 0, 1920, 1080}});
    content.windows.push_back({42, Rect{10, 10, 300, 200}, "Notes", ContentApplication{1234, "Notes", "org.notes"}});
    return content;
}

// A content query whose answer the test scripts: answered at once, kept for
// a later answer, or answered from threads of its own.
class ScriptedContentProvider : public ContentProvider {
public:
    enum class Mode { answerAtOnce, failAtOnce, answerEmptyAtOnce, offerNoStreamAtOnce, keep, throwOnIssue };

    explicit ScriptedContentProvider(Mode mode) : mode_(mode) {}
    ~ScriptedContentProvider() override { joinAnswerers(); }

    void getShareableContent(Completion completion) override {
        ++queries_;
        switch (mode_) {
        case Mode::answerAtOnce: completion(someContent(7), nullptr); break;
        case Mode::failAtOnce: completion(std::nullopt, std::make_exception_ptr(PlatformError("display unreachable"))); break;
        case Mode::answerEmptyAtOnce: completion(std::nullopt, nullptr); break;
        case Mode::offerNoStreamAtOnce:
            completion(std::nullopt, std::make_exception_ptr(NoStreamOffered("the portal is not usable (gone)")));
            break;
        case Mode::keep: kept_ = std::move(completion); break;
        case Mode::throwOnIssue: throw PlatformError("no query");
        }
    }

    // Answers a kept query now (after the caller has given up, typically).
    void answerKept(std::optional<ShareableContent> content, std::exception_ptr error) {
        ASSERT_TRUE(kept_);
        kept_(std::move(content), error);
    }
    // Answers a kept query from a thread at `when`.
    void answerKeptAt(std::chrono::steady_clock::time_point when) {
        answerers_.emplace_back([completion = kept_, when] {
            std::this_thread::sleep_until(when);
            completion(someContent(9), nullptr);
        });
    }
    void joinAnswerers() {
        for (auto& t : answerers_) t.join();
        answerers_.clear();
    }
    int queries() const { return queries_; }

private:
    Mode mode_;
    int queries_ = 0;
    Completion kept_;
    std::vector<std::thread> answerers_;
};

TEST(ShareableContentTest, AnswerBeforeTheTimeOutIsTheResult) {
    ScriptedContentProvider provider(ScriptedContentProvider::Mode::answerAtOnce);
    auto result = shareableContent(provider, kTimeout);
    EXPECT_EQ(provider.queries(), 1);
    EXPECT_EQ(result.outcome, ContentOutcome::content);
    ASSERT_TRUE(result.content);
    EXPECT_FALSE(result.error);
    ASSERT_EQ(result.content->displays.size(), 1u);
    EXPECT_EQ(result.content->displays[0].displayID, 7u);
    ASSERT_EQ(result.content->windows.size(), 1u);
    EXPECT_EQ(result.content->windows[0].title, "Notes");
}

TEST(ShareableContentTest, ErrorAnswerIsTheResult) {
    ScriptedContentProvider provider(ScriptedContentProvider::Mode::failAtOnce);
    auto result = shareableContent(provider, kTimeout);
    EXPECT_EQ(result.outcome, ContentOutcome::failed);
    EXPECT_FALSE(result.content);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(describe(result.error), "display unreachable");
}

TEST(ShareableContentTest, AnswerWithNeitherIsNoContentAtOnce) {
    ScriptedContentProvider provider(ScriptedContentProvider::Mode::answerEmptyAtOnce);
    auto start = std::chrono::steady_clock::now();
    auto result = shareableContent(provider, 30.0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // not the time-out
    EXPECT_EQ(result.outcome, ContentOutcome::noContent);
    EXPECT_FALSE(result.content);
    EXPECT_FALSE(result.error);
}

TEST(ShareableContentTest, NoStreamOfferedIsNoContentWithItsReason) {
    ScriptedContentProvider provider(ScriptedContentProvider::Mode::offerNoStreamAtOnce);
    auto result = shareableContent(provider, 30.0);
    EXPECT_EQ(result.outcome, ContentOutcome::noContent);
    EXPECT_FALSE(result.content);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.reason, "the portal is not usable (gone)");

    ScriptedContentProvider empty(ScriptedContentProvider::Mode::answerEmptyAtOnce);
    EXPECT_FALSE(shareableContent(empty, 30.0).reason) << "an empty answer gives no reason";
}

TEST(ShareableContentTest, QueryThatCannotBeIssuedAnswersItsError) {
    ScriptedContentProvider provider(ScriptedContentProvider::Mode::throwOnIssue);
    auto result = shareableContent(provider, kTimeout);
    EXPECT_EQ(result.outcome, ContentOutcome::failed);
    EXPECT_FALSE(result.content);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(describe(result.error), "no query");
}

TEST(ShareableContentTest, NoAnswerTimesOutAndALateAnswerIsIgnored) {
    ScriptedContentProvider provider(ScriptedContentProvider::Mode::keep);
    auto start = std::chrono::steady_clock::now();
    auto result = shareableContent(provider, kTimeout);
    auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result.outcome, ContentOutcome::noAnswer);
    EXPECT_FALSE(result.content);
    EXPECT_FALSE(result.error);
    EXPECT_GE(waited, kTimeout);  // never earlier than the time-out
    // The answer comes after the caller has returned: nothing happens.
    provider.answerKept(someContent(3), nullptr);
    provider.answerKept(std::nullopt, std::make_exception_ptr(PlatformError("late")));
}

TEST(ShareableContentTest, LateAnswerFromAnotherThreadAfterReturn) {
    ScriptedContentProvider provider(ScriptedContentProvider::Mode::keep);
    auto result = [&] {
        // The answer is scripted before the query is issued, so it comes from
        // a provider thread once the time-out is long past.
        struct Late : ContentProvider {
            ScriptedContentProvider& inner;
            explicit Late(ScriptedContentProvider& p) : inner(p) {}
            void getShareableContent(Completion completion) override {
                inner.getShareableContent(std::move(completion));
                inner.answerKeptAt(std::chrono::steady_clock::now() + std::chrono::milliseconds(150));
            }
        } late(provider);
        return shareableContent(late, 0.02);
    }();
    EXPECT_EQ(result.outcome, ContentOutcome::noAnswer);
    EXPECT_FALSE(result.content);
    EXPECT_FALSE(result.error);
    provider.joinAnswerers();  // the late answer ran against a finished wait
}

TEST(ShareableContentTest, AnswerAndTimeOutAtTheSameInstantResumeOnce) {
    // The answer is timed for the instant the time-out falls due; whichever
    // wins, the call returns one whole result and the loser does nothing
    // (a second result would replace the first under the caller's feet).
    for (int round = 0; round < 40; ++round) {
        ScriptedContentProvider provider(ScriptedContentProvider::Mode::keep);
        struct Racing : ContentProvider {
            ScriptedContentProvider& inner;
            explicit Racing(ScriptedContentProvider& p) : inner(p) {}
            void getShareableContent(Completion completion) override {
                inner.getShareableContent(std::move(completion));
                inner.answerKeptAt(std::chrono::steady_clock::now() +
                                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(kRaceTimeout)));
            }
        } racing(provider);
        auto result = shareableContent(racing, kRaceTimeout);
        EXPECT_FALSE(result.error);
        EXPECT_EQ(result.outcome, result.content ? ContentOutcome::content : ContentOutcome::noAnswer);
        if (result.content) {
            EXPECT_EQ(result.content->displays.at(0).displayID, 9u);
        }
        provider.joinAnswerers();
    }
}

}  // namespace
}  // namespace quill
