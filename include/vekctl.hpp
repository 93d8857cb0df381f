// vekctl.hpp: the controller API (vekctl.h) for C++20 test suites, in this header alone.
//
//   vekctl::Link link("my-test");                 // the controller's side, in a namespace
//   link.PostUntilAnswered(100, {.timeout = 20s, .repost = 250ms});
//   link.Write("SortStatus[0]", 7);
//   link.Post(101);
//   EXPECT_EQ(link.WaitEcho(5s), 101);
//   EXPECT_EQ(link.Read("NextDie"), (std::vector<int32_t>{17, 27, 37, 47}));
//
// A test of a path server takes a vekctl::PathServer: the program in a namespace of its own,
// started up to its Init, with the controller's side open there, and all of it ended when the
// object goes, however the test ends.
//
//   vekctl::PathServer server({"build/path_server"}, {.tag = "Replays"});
//   {
//       vekctl::Recording recording = server.Record("run.jsonl");  // the journal, then the
//       ...                                                         // program afresh: drive it
//       EXPECT_EQ(recording.Stop().not_whole, 0u);
//   }
//   const vekctl::ReplayResult replay = vekctl::Replay("run.jsonl", server.Process());
//   EXPECT_TRUE(replay.Passed()) << replay.FirstDivergence();
//
// Errors are exceptions (vekctl::Error, with the status and the library's one-line text), not
// expected-like results. In a test suite a refused name or a missing link is a fault of the
// test's own set-up rather than the behaviour under test: an exception ends the test there
// with the text, which GoogleTest prints as it stands, where a result would need a check after
// every call. A wait whose time-out is the behaviour under test has a Try form that gives an
// empty optional instead.
#ifndef VEKCTL_HPP
#define VEKCTL_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vekctl.h"

namespace vekctl {

// A call that did not return VEKCTL_OK.
class Error : public std::runtime_error {
  public:
    Error(int32_t status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    // One of vekctl_status: VEKCTL_USAGE, VEKCTL_FAILURE, VEKCTL_TIMEOUT, ...
    int32_t Status() const { return status_; }

  private:
    int32_t status_;
};

namespace detail {
inline void Check(int32_t status) {
    if (status != VEKCTL_OK) {
        throw Error(status, vekctl_last_error());
    }
}

// A wait as the library takes it. Out of range (below 0, above a day) stays out of range, for
// the library to refuse.
inline uint32_t Milliseconds(std::chrono::milliseconds ms) {
    const auto count = ms.count();
    return count < 0 || count > static_cast<std::chrono::milliseconds::rep>(VEKCTL_MAX_TIMEOUT_MS)
               ? VEKCTL_MAX_TIMEOUT_MS + 1
               : static_cast<uint32_t>(count);
}
}  // namespace detail

enum class Mode { Control = VEKCTL_CONTROL, Observe = VEKCTL_OBSERVE };
// Whether a write may store into the path server's own or a reserved field.
enum class Force { No = 0, Yes = 1 };

// A whole table as its count word gives it: entries() entries of columns words each.
struct Table {
    uint32_t columns = 0;
    std::vector<int32_t> words;  // entry by entry, the columns of each together

    std::size_t Entries() const { return columns == 0 ? 0 : words.size() / columns; }
    std::span<const int32_t> Entry(std::size_t i) const {
        return std::span<const int32_t>(words).subspan(i * columns, columns);
    }
};

// How PostUntilAnswered waits.
struct AnswerWait {
    std::chrono::milliseconds timeout{5000};  // for the answer, from the first post
    std::chrono::milliseconds repost{0};      // post again after this long; 0: once
    bool sameCode = false;                    // pass over an echo of another code
};

inline vekctl_place Describe(const std::string& place) {
    vekctl_place info{};
    detail::Check(vekctl_describe(place.c_str(), &info));
    return info;
}

// Removes a namespace's objects (empty: the environment's); how many were removed.
inline int32_t RemoveNamespace(const std::string& ns = {}) {
    int32_t removed = 0;
    detail::Check(vekctl_remove_namespace(ns.c_str(), &removed));
    return removed;
}

// The name of a namespace of this process's own (vekctl_namespace_fresh), with a tag that says
// whose it is ("EchoesAnyCode": "vekctl-4242-1-EchoesAnyCode"), and nothing left in it.
inline std::string FreshNamespace(const std::string& tag = {}) {
    char name[VEKCTL_NAMESPACE_CAPACITY] = {};
    detail::Check(vekctl_namespace_fresh(tag.c_str(), name, sizeof name));
    return name;
}

// The link, open for the object's life.
class Link {
  public:
    explicit Link(const std::string& ns = {}, Mode mode = Mode::Control) {
        detail::Check(vekctl_open(ns.c_str(), static_cast<int32_t>(mode), &link_));
    }
    ~Link() { vekctl_close(link_); }
    Link(Link&& other) noexcept : link_(std::exchange(other.link_, nullptr)) {}
    Link& operator=(Link&& other) noexcept {
        if (this != &other) {
            vekctl_close(std::exchange(link_, std::exchange(other.link_, nullptr)));
        }
        return *this;
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // The words of a field, a record's word or a table entry; a whole table's entries in use.
    std::vector<int32_t> Read(const std::string& place) const {
        std::vector<int32_t> values(Describe(place).words);
        uint32_t count = 0;
        detail::Check(vekctl_read(link_, place.c_str(), values.data(),
                                  static_cast<uint32_t>(values.size()), &count));
        values.resize(count);
        return values;
    }
    // A place of one word.
    int32_t Word(const std::string& place) const {
        int32_t value = 0;
        uint32_t count = 0;
        detail::Check(vekctl_read(link_, place.c_str(), &value, 1, &count));
        return value;
    }
    int32_t Word(uint32_t word) const {
        int32_t value = 0;
        detail::Check(vekctl_read_word(link_, word, &value));
        return value;
    }
    Table ReadTable(const std::string& table) const {
        return Table{Describe(table).columns, Read(table)};
    }

    void Write(const std::string& place, std::span<const int32_t> values, Force force = Force::No) {
        detail::Check(vekctl_write(link_, place.c_str(), values.data(),
                                   static_cast<uint32_t>(values.size()),
                                   static_cast<int32_t>(force)));
    }
    void Write(const std::string& place, int32_t value, Force force = Force::No) {
        Write(place, std::span<const int32_t>(&value, 1), force);
    }
    void Write(const std::string& place, std::initializer_list<int32_t> values,
               Force force = Force::No) {
        Write(place, std::span<const int32_t>(values.begin(), values.size()), force);
    }
    void WriteWord(uint32_t word, int32_t value, Force force = Force::No) {
        detail::Check(vekctl_write_word(link_, word, value, static_cast<int32_t>(force)));
    }
    // Entries entry by entry, the columns of each together, then the table's count.
    void WriteTable(const std::string& table, std::span<const int32_t> entries,
                    Force force = Force::No) {
        const uint32_t columns = Describe(table).columns;
        if (columns == 0 || entries.size() % columns != 0) {
            throw Error(VEKCTL_USAGE, table + ": " + std::to_string(entries.size()) +
                                          " values are not whole entries of " +
                                          std::to_string(columns) + " columns");
        }
        detail::Check(vekctl_write_table(link_, table.c_str(), entries.data(),
                                         static_cast<uint32_t>(entries.size() / columns),
                                         static_cast<int32_t>(force)));
    }

    void Post(int32_t code) { detail::Check(vekctl_post(link_, code)); }
    // The echo code; Error with VEKCTL_TIMEOUT when none came.
    int32_t WaitEcho(std::chrono::milliseconds timeout) {
        int32_t echo = 0;
        detail::Check(vekctl_wait_echo(link_, Milliseconds(timeout), &echo));
        return echo;
    }
    // The echo code, or nothing after the time-out.
    std::optional<int32_t> TryWaitEcho(std::chrono::milliseconds timeout) {
        int32_t echo = 0;
        const int32_t status = vekctl_wait_echo(link_, Milliseconds(timeout), &echo);
        if (status == VEKCTL_TIMEOUT) {
            return std::nullopt;
        }
        detail::Check(status);
        return echo;
    }
    int32_t PostUntilAnswered(int32_t code, const AnswerWait& wait = {}) {
        int32_t echo = 0;
        detail::Check(vekctl_post_until_answered(link_, code, Milliseconds(wait.timeout),
                                                 Milliseconds(wait.repost), wait.sameCode ? 1 : 0,
                                                 &echo));
        return echo;
    }
    void WaitReady(const std::string& ready, std::chrono::milliseconds timeout) {
        detail::Check(vekctl_wait_ready(link_, ready.c_str(), Milliseconds(timeout)));
    }

    vekctl_link* Handle() const { return link_; }

  private:
    static uint32_t Milliseconds(std::chrono::milliseconds ms) { return detail::Milliseconds(ms); }

    vekctl_link* link_ = nullptr;
};

// A recording of a namespace's link (vekctl_record_start), for the object's life: it ends
// when Stop is called or the object goes, whichever comes first. Begin it before the path
// server, whose Init attaches to the recording's journal only if it exists then.
class Recording {
  public:
    Recording(const std::string& ns, const std::string& path,
              const vekctl_record_options& options = {}) {
        detail::Check(vekctl_record_start(ns.c_str(), path.c_str(), &options, &recording_));
    }
    // A recording not stopped is stopped here, and what went wrong with it is dropped.
    ~Recording() { vekctl_record_stop(recording_, nullptr); }
    Recording(Recording&& other) noexcept : recording_(std::exchange(other.recording_, nullptr)) {}
    Recording& operator=(Recording&& other) noexcept {
        if (this != &other) {
            vekctl_record_stop(std::exchange(recording_, std::exchange(other.recording_, nullptr)),
                               nullptr);
        }
        return *this;
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Ends the recording and gives what it saw; Error when it failed. Once only.
    vekctl_record_summary Stop() {
        if (recording_ == nullptr) {
            throw Error(VEKCTL_USAGE, "the recording was stopped already");
        }
        vekctl_record_summary summary{};
        detail::Check(vekctl_record_stop(std::exchange(recording_, nullptr), &summary));
        return summary;
    }

  private:
    vekctl_recording* recording_ = nullptr;
};

// What a replay came to (vekctl_replay_result).
struct ReplayResult : vekctl_replay_result {
    // Whether the path server answered every judged cycle as recorded.
    bool Passed() const { return diverged == 0; }
    // The first divergence's line, as vek-controller replay prints it; "" when none.
    std::string FirstDivergence() const { return diverged == 0 ? std::string() : first.text; }
};

// Replays a trace against the path server that runs in a namespace (empty: the
// environment's). A divergence is a result; a time-out, a file that is no trace, options out
// of range and a replay that judged fewer cycles than its selection holds are Error.
inline ReplayResult Replay(const std::string& trace, const std::string& ns = {},
                           const vekctl_replay_options& options = {}) {
    ReplayResult result{};
    detail::Check(vekctl_replay(ns.c_str(), trace.c_str(), &options, &result));
    return result;
}

// A path-server program (vekctl_program_start) and all that it starts, in a group of its own,
// for the object's life: the whole group ends when Stop is called or the object goes.
//
//   vekctl::Program server({"build/path_server"}, "my-test");   // RTAPI_NAMESPACE=my-test
//   ...
//   EXPECT_EQ(std::string(server.Stop().text), "was killed by signal 15");
class Program {
  public:
    // command: the program and its arguments; ns: the RTAPI_NAMESPACE that it gets (empty:
    // this process's environment as it is).
    explicit Program(const std::vector<std::string>& command, const std::string& ns = {}) {
        detail::Check(vekctl_program_start(Arguments(command).data(), ns.c_str(), &program_));
    }
    // The program started in the namespace of a link opened with Mode::Control, once its Init
    // is over (vekctl_program_start_until_init): what is posted from then on is its own.
    // Error with VEKCTL_FAILURE when it ended before its Init, VEKCTL_TIMEOUT when it did not
    // Init within initTimeout.
    Program(Link& link, const std::vector<std::string>& command,
            std::chrono::milliseconds initTimeout) {
        detail::Check(vekctl_program_start_until_init(link.Handle(), Arguments(command).data(),
                                                      detail::Milliseconds(initTimeout),
                                                      &program_));
    }
    // A program not stopped is stopped here, and what outlived it is dropped.
    ~Program() { vekctl_program_free(program_); }
    Program(Program&& other) noexcept : program_(std::exchange(other.program_, nullptr)) {}
    Program& operator=(Program&& other) noexcept {
        if (this != &other) {
            vekctl_program_free(std::exchange(program_, std::exchange(other.program_, nullptr)));
        }
        return *this;
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // How the started process ended, or nothing while it runs.
    std::optional<vekctl_program_end> Ended() const {
        vekctl_program_end end{};
        detail::Check(vekctl_program_ended(program_, &end));
        return end.ended != 0 ? std::optional<vekctl_program_end>(end) : std::nullopt;
    }
    // Ends the whole group and gives how the started process ended; Error (VEKCTL_FAILURE),
    // naming the processes, when something of the group outlived the kill. Stopping again
    // does nothing.
    vekctl_program_end Stop() {
        vekctl_program_end end{};
        detail::Check(vekctl_program_stop(program_, &end));
        return end;
    }

    vekctl_program* Handle() const { return program_; }

  private:
    // The words' texts, ended by NULL, for as long as command lives.
    static std::vector<const char*> Arguments(const std::vector<std::string>& command) {
        std::vector<const char*> arguments;
        for (const std::string& word : command) {
            arguments.push_back(word.c_str());
        }
        arguments.push_back(nullptr);
        return arguments;
    }

    vekctl_program* program_ = nullptr;
};

// The same with vekctl_replay_options_ex, whose min_judged accepts fewer cycles judged than
// the whole selection (its size is set here). A replay that judged too little is Error with
// VEKCTL_NOT_JUDGED.
inline ReplayResult Replay(const std::string& trace, const std::string& ns,
                           vekctl_replay_options_ex options) {
    options.size = sizeof options;
    ReplayResult result{};
    detail::Check(vekctl_replay_ex(ns.c_str(), trace.c_str(), &options, &result));
    return result;
}

// Replays a trace against a program in its namespace (vekctl_program_replay), which the
// replay ends and starts afresh up to its Init before the first cycle it plays, and wherever
// the recorded path server began again: on every system alike, with no thread of the
// caller's. The program that the replay started last runs on afterwards. min_judged as above;
// every cycle of the selection is judged unless it says fewer.
inline ReplayResult Replay(const std::string& trace, Program& program,
                           vekctl_replay_options_ex options = {}) {
    options.size = sizeof options;
    ReplayResult result{};
    detail::Check(vekctl_program_replay(program.Handle(), trace.c_str(), &options, &result));
    return result;
}

// How a PathServer starts.
struct PathServerOptions {
    std::string tag;  // in the namespace's name, for whoever finds it: the test's name, say
    std::chrono::milliseconds initTimeout{20000};  // for the program's Init at each start
};

// A path server under test, for the object's life: a namespace made fresh for it
// (FreshNamespace), the controller's side of the link open there (Controller), and the program
// started in it up to its Init (Process). When the object goes, however the test ends (an
// assertion that failed, an exception, a program that crashed or that ignores SIGTERM), the
// program's whole group is ended (SIGTERM, then SIGKILL after VEKCTL_PROGRAM_GRACE_MS; on
// Windows its job), then the link is closed and the namespace removed.
//
//   class MyTest : public ::testing::Test {
//     protected:
//       vekctl::PathServer server_{{"build/path_server"},
//           {.tag = ::testing::UnitTest::GetInstance()->current_test_info()->name()}};
//   };
//   TEST_F(MyTest, Echoes) {
//       server_.Controller().Post(4711);                     // its Init is over: once will do
//       EXPECT_EQ(server_.Controller().WaitEcho(5s), 4711);
//   }
class PathServer {
  public:
    // command: the program and its arguments. Error when the program cannot be started, ends
    // before its Init or does not Init within options.initTimeout; nothing is left then.
    explicit PathServer(std::vector<std::string> command, PathServerOptions options = {})
        : command_(std::move(command)),
          options_(std::move(options)),
          namespace_(FreshNamespace(options_.tag)),
          link_(namespace_.name),
          program_(link_, command_, options_.initTimeout) {}
    PathServer(const PathServer&) = delete;
    PathServer& operator=(const PathServer&) = delete;

    // The namespace, whose name the program finds in RTAPI_NAMESPACE.
    const std::string& Namespace() const { return namespace_.name; }
    // The controller's side of the link, open from before the program's first start.
    Link& Controller() { return link_; }
    // The program as it was started last: Ended, Stop, Handle.
    Program& Process() { return program_; }
    const std::vector<std::string>& Command() const { return command_; }

    // Ends the program's group and starts the program afresh up to its Init. Error when
    // something of the group outlived the stop, or as the constructor.
    void Restart() {
        program_.Stop();
        program_ = Program(link_, command_, options_.initTimeout);
    }

    // Ends the program, begins a recording of the namespace and starts the program afresh up
    // to its Init: the recording's journal exists at that Init, so the path server's library
    // journals from its first call on, and the trace has every cycle whole at any speed. A
    // program that does not come up ends the recording again (Error as Restart).
    Recording Record(const std::string& path, const vekctl_record_options& options = {}) {
        program_.Stop();  // so that nothing of the program that ran comes into the trace
        Recording recording(namespace_.name, path, options);
        program_ = Program(link_, command_, options_.initTimeout);
        return recording;
    }

  private:
    // A namespace made fresh, removed when it goes: after the link and the program, which are
    // declared after it.
    struct OwnNamespace {
        explicit OwnNamespace(std::string fresh) : name(std::move(fresh)) {}
        ~OwnNamespace() { vekctl_remove_namespace(name.c_str(), nullptr); }
        OwnNamespace(const OwnNamespace&) = delete;
        OwnNamespace& operator=(const OwnNamespace&) = delete;
        std::string name;
    };

    std::vector<std::string> command_;
    PathServerOptions options_;
    OwnNamespace namespace_;
    Link link_;
    Program program_;
};

}  // namespace vekctl

#endif  // VEKCTL_HPP
