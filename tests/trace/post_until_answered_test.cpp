// Posting a command until the path server answers it, against the library's own path server
// side in a thread of the test: a post that Init wipes, and an echo of another code.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "controller/controller_link.h"
#include "support/test_support.h"
#include "vekpslink.h"

namespace {

using vekctl::AnswerWait;
using vekctl::ControllerLink;
using vekctl::LinkEvent;
using vekctl::OpenMode;
using vekctl::PostUntilAnswered;
using vekps::test::ScopedNamespace;

// What the path server echoes first in the tests of an echo of another code.
constexpr int32_t OtherCode = 7;
constexpr int32_t Code = 42;
// Posted only to wake the path server's thread when it is to end.
constexpr int32_t WakeCode = -1;

// When the path server's thread runs its Init.
enum class InitWhen {
    AtOnce,          // the test posts once it has run
    AfterFirstPost,  // so that its zero fill and its reset of the events wipe that post
};

// The library's side of the link in a thread: Init, then each command echoed; with otherFirst,
// each command's echo is preceded by one of OtherCode, which the controller takes first.
//
// Every step that the tests depend on waits for the one before it to be visible, never for a
// time: the thread's Init for the test's first post (or the reverse), and its echo of the
// command for the controller's take of the echo of OtherCode. The thread ends without an echo,
// so that its end depends on no answer being seen.
class PathServerThread {
  public:
    PathServerThread(ControllerLink& link, InitWhen when, bool otherFirst)
        : link_(link), thread_([this, when, otherFirst] { Serve(when, otherFirst); }) {
        if (when == InitWhen::AtOnce) {
            Until([this] { return initDone_.load(); });
        }
    }

    ~PathServerThread() {
        ending_ = true;
        // Whatever the thread waits for, a post wakes it.
        Until([this] {
            if (!ended_) {
                link_.Post(WakeCode);
            }
            return ended_.load();
        });
        thread_.join();
    }

    PathServerThread(const PathServerThread&) = delete;
    PathServerThread& operator=(const PathServerThread&) = delete;

  private:
    // Waits, in steps of a millisecond, until done().
    template <typename Done>
    void Until(Done done) const {
        while (!done()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void Serve(InitWhen when, bool otherFirst) {
        if (when == InitWhen::AfterFirstPost) {
            Until([this] { return ending_ || link_.Signalled(LinkEvent::SysToPs); });
        }
        Init();
        initDone_ = true;
        for (;;) {
            const int32_t code = Check_Command();
            if (ending_) {
                break;
            }
            if (otherFirst) {
                Echo_Command(OtherCode);
                // The controller resets the event once it has taken the echo.
                Until([this] { return ending_ || !link_.Signalled(LinkEvent::PsToSys); });
            }
            Echo_Command(code);
        }
        Close();
        ended_ = true;
    }

    ControllerLink& link_;
    std::atomic<bool> initDone_{false};
    std::atomic<bool> ending_{false};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// Each case has a link of its own: a wake-up post that the thread of the case before did not
// take would otherwise be taken here for the test's first post.
TEST(PostUntilAnswered, APostThatInitWipesIsAnsweredOnlyWhenPostedAgain) {
    struct Case {
        const char* what;
        uint32_t repostMs;
        std::optional<int32_t> answer;
    };
    const Case cases[] = {
        {"posted once", 0, std::nullopt},
        {"posted again", 50, Code},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedNamespace ns;
        ControllerLink link(OpenMode::Control);
        PathServerThread server(link, InitWhen::AfterFirstPost, false);
        EXPECT_EQ(PostUntilAnswered(link, Code, {1500, c.repostMs, true}), c.answer);
    }
}

TEST(PostUntilAnswered, AnEchoOfAnotherCodeIsPassedOverOnlyWhenAsked) {
    struct Case {
        bool sameCode;
        int32_t answer;
    };
    for (const Case c : {Case{false, OtherCode}, Case{true, Code}}) {
        SCOPED_TRACE(c.sameCode ? "the same code" : "any code");
        ScopedNamespace ns;
        ControllerLink link(OpenMode::Control);
        PathServerThread server(link, InitWhen::AtOnce, true);
        EXPECT_EQ(PostUntilAnswered(link, Code, {20000, 0, c.sameCode}), c.answer);
    }
}

}  // namespace
