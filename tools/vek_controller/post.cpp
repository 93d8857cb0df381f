// post: stores a command code and signals the path server, and waits for its echo if asked.
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "controller/controller_link.h"
#include "controller/demo.h"
#include "controller/error.h"
#include "controller/place.h"
#include "controller/scenario.h"
#include "controller/stop.h"

namespace vekctl {

namespace {

struct PostOptions {
    std::string code;
    bool waitEcho = false;
    uint32_t timeoutMs = 5000;
    uint32_t repostMs = 0;
    bool json = false;
};

int Post(const PostOptions& options) {
    const int32_t code = ParseWord(options.code);
    if (options.json && !options.waitEcho && options.repostMs == 0) {
        throw UsageError("--json goes with --wait-echo or --repost");
    }
    ControllerLink link(OpenMode::Control);
    if (code == 0) {
        Warn("post",
             "0 is no command: Check_Command returns 0 while the link is closed, which a "
             "path server cannot tell from a posted 0");
    }
    // A repost outlives the Init that zeroes a first post; a single post does not.
    if (options.repostMs == 0 && ControllerLink::NoPathServerHolds()) {
        Warn("post", BeforeInit);
    }
    if (!options.waitEcho && options.repostMs == 0) {
        link.Post(code);
        return ExitOk;
    }
    const auto start = std::chrono::steady_clock::now();
    // A repost waits for the echo of its own code: an echo of another is a late answer to an
    // earlier post.
    const auto echo =
        PostUntilAnswered(link, code, {options.timeoutMs, options.repostMs, options.repostMs != 0});
    const auto roundTrip = std::chrono::steady_clock::now() - start;
    if (!echo) {
        throw Failure(link.NoEcho(code, options.timeoutMs));
    }
    const double us = std::chrono::duration<double, std::micro>(roundTrip).count();
    if (options.json) {
        const nlohmann::ordered_json answer = {
            {"code", code}, {"echo", *echo}, {"roundTripUs", us}};
        std::printf("%s\n", answer.dump().c_str());
    } else {
        std::printf("echo %d after %.1f us\n", *echo, us);
    }
    return ExitOk;
}

}  // namespace

void AddPostCommand(CLI::App& app, int& status) {
    auto options = std::make_shared<PostOptions>();
    auto* post = app.add_subcommand(
        "post",
        "Store a command code and signal the path server (VEK_SYS_TO_PS_EVENT). Without "
        "--repost, a post before the path server's Init is lost: on Linux it warns when no "
        "path server holds the link. Never post 0.");
    post->add_option("CODE", options->code, "The command code, a 32-bit integer")->required();
    post->add_flag("--wait-echo", options->waitEcho,
                   "Wait for the echo, then print it and the round-trip time");
    post->add_option("--repost", options->repostMs,
                     "Post again after this many ms without an echo, until the path server "
                     "echoes the code or --timeout ends (the start-up against a path server "
                     "that may start later); implies --wait-echo")
        ->check(InRange(1u, MaxWaitMs));
    post->add_option("--timeout", options->timeoutMs,
                     "How long --wait-echo or --repost waits, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxWaitMs));
    post->add_flag("--json", options->json,
                   "The echo as JSON: {\"code\", \"echo\", \"roundTripUs\"}");
    post->callback([&status, options] { status = Post(*options); });
}

}  // namespace vekctl
