// The subcommands that act as the system controller: set, post and hold. They open or create
// the four objects and never zero-fill them.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli_error.h"
#include "commands.h"
#include "controller_link.h"
#include "place.h"

namespace vekctl {

namespace {

std::atomic<bool> stopRequested{false};

extern "C" void OnStopSignal(int) {
    stopRequested.store(true);
}

}  // namespace

void InstallStopHandlers() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

bool StopRequested() {
    return stopRequested.load();
}

bool SleepUnlessStopped(uint32_t ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!StopRequested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            return true;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - now, std::chrono::milliseconds(20)));
    }
    return false;
}

int Set(const std::string& text, const std::vector<std::string>& values, bool force) {
    const Place path = ParsePlace(text);
    if (path.field->IsTable() && !path.index) {
        throw UsageError(std::string(path.field->name) + " is a table: set one entry, " +
                         path.field->name + "[0.." + std::to_string(vekps::TableCapacity - 1) +
                         "], and its count " + path.field->countField);
    }
    const std::vector<uint32_t> words = path.Words();
    if (values.size() != words.size()) {
        throw UsageError(path.Text() + " takes " + std::to_string(words.size()) + " value" +
                         (words.size() == 1 ? "" : "s") + ", not " + std::to_string(values.size()));
    }
    std::vector<int32_t> parsed;
    for (const std::string& value : values) {
        parsed.push_back(ParseWord(value));
    }
    if (const std::string refusal = WriteRefusal(*path.field); !refusal.empty() && !force) {
        throw UsageError(refusal);
    }
    ControllerLink link(OpenMode::Control);
    for (std::size_t k = 0; k < words.size(); ++k) {
        link.StoreDataWord(words[k], parsed[k]);
    }
    return ExitOk;
}

int Post(const std::string& codeText, bool waitEcho, uint32_t timeoutMs) {
    const int32_t code = ParseWord(codeText);
    ControllerLink link(OpenMode::Control);
    const auto start = std::chrono::steady_clock::now();
    link.Post(code);
    if (!waitEcho) {
        return ExitOk;
    }
    const auto echo = link.WaitEcho(timeoutMs);
    const auto roundTrip = std::chrono::steady_clock::now() - start;
    if (!echo) {
        throw Failure("post " + std::to_string(code) + ": no echo within " +
                      std::to_string(timeoutMs) +
                      " ms (is a path server waiting in Check_Command?)");
    }
    std::printf("echo %d after %.1f us\n", *echo,
                std::chrono::duration<double, std::micro>(roundTrip).count());
    return ExitOk;
}

int Hold(std::optional<uint32_t> durationMs) {
    const ControllerLink link(OpenMode::Control);
    std::printf("holding the link in namespace '%s'; Ctrl-C to release it\n",
                ControllerLink::NamespaceName().c_str());
    std::fflush(stdout);
    InstallStopHandlers();
    if (durationMs) {
        SleepUnlessStopped(*durationMs);
    } else {
        while (SleepUnlessStopped(1000)) {
        }
    }
    return ExitOk;
}

}  // namespace vekctl
