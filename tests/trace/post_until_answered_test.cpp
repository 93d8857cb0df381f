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

// Ends the path server's thread: it echoes this code and returns.
constexpr int32_t QuitCode = -1;
// What the path server echoes first in the tests of an echo of another code.
constexpr int32_t OtherCode = 7;
constexpr int32_t Code = 42;

// The library's side of the link in a thread: Init after a delay (which wipes what was posted
// before it), then each command echoed; with otherFirst, each command's echo is preceded by
// one of OtherCode that the controller takes first.
class PathServerThread {
  public:
    PathServerThread(ControllerLink& link, std::chrono::milliseconds initDelay, bool otherFirst)
        : thread_([&link, initDelay, otherFirst] {
              std::this_thread::sleep_for(initDelay);
              Init();
              for (;;) {
                  const int32_t code = Check_Command();
                  if (otherFirst && code != QuitCode) {
                      Echo_Command(OtherCode);
                      // Until the controller has taken it: it resets the event once it has.
                      while (link.Signalled(LinkEvent::PsToSys)) {
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      }
                  }
                  Echo_Command(code);
                  if (code == QuitCode) {
                      break;
                  }
              }
              Close();
          }) {}
    ~PathServerThread() { thread_.join(); }

  private:
    std::thread thread_;
};

// Asks the path server's thread to end once its Init has run.
void Quit(ControllerLink& link) {
    EXPECT_EQ(PostUntilAnswered(link, QuitCode, {20000, 100, true}), QuitCode);
}

TEST(PostUntilAnswered, APostThatInitWipesIsAnsweredOnlyWhenPostedAgain) {
    ScopedNamespace ns;
    ControllerLink link(OpenMode::Control);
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
        PathServerThread server(link, std::chrono::milliseconds(200), false);
        EXPECT_EQ(PostUntilAnswered(link, Code, {1500, c.repostMs, false}), c.answer);
        Quit(link);
    }
}

TEST(PostUntilAnswered, AnEchoOfAnotherCodeIsPassedOverOnlyWhenAsked) {
    ScopedNamespace ns;
    ControllerLink link(OpenMode::Control);
    struct Case {
        bool sameCode;
        int32_t answer;
    };
    for (const Case c : {Case{false, OtherCode}, Case{true, Code}}) {
        SCOPED_TRACE(c.sameCode ? "the same code" : "any code");
        PathServerThread server(link, std::chrono::milliseconds(0), true);
        // The first post may come before the thread's Init, which wipes it.
        EXPECT_EQ(PostUntilAnswered(link, Code, {20000, 100, c.sameCode}), c.answer);
        Quit(link);
    }
}

}  // namespace
