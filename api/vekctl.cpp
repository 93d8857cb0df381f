// The C API over the controller's core (vekctl.h). Every entry point parses its arguments with
// the core's own functions, calls the core and turns what the core throws into a status and a
// one-line text that the calling thread keeps; no exception leaves an entry point.
#include "vekctl.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/standin_access.h"
#include "controller/controller_link.h"
#include "controller/error.h"
#include "controller/input_file.h"
#include "controller/place.h"
#include "controller/scenario.h"
#include "link_objects.h"

struct vekctl_link {
    std::unique_ptr<vekctl::ControllerLink> link;
    bool control = false;
};

namespace vekctl::api {
namespace {

using vekps::FieldInfo;
using vekps::FieldShape;

// A call that returns a status other than usage, failure or internal, with its text.
struct Outcome : std::runtime_error {
    Outcome(int32_t code, const std::string& message) : std::runtime_error(message), status(code) {}
    int32_t status;
};

thread_local std::string lastError;

// Keeps the text of a call. The text's own allocation may fail too; then a fixed text stands
// in, so that the caller still learns what kind of failure it was.
int32_t Keep(int32_t status, const char* text) noexcept {
    try {
        lastError = text;
    } catch (...) {
        lastError.clear();
        try {
            lastError = "out of memory";
        } catch (...) {
        }
    }
    return status;
}

// Runs an entry point's body, mapping what the core throws onto the statuses.
template <typename Body>
int32_t Guarded(Body&& body) noexcept {
    try {
        body();
        lastError.clear();
        return VEKCTL_OK;
    } catch (const UsageError& e) {
        return Keep(VEKCTL_USAGE, e.what());
    } catch (const Failure& e) {
        return Keep(VEKCTL_FAILURE, e.what());
    } catch (const Outcome& e) {
        return Keep(e.status, e.what());
    } catch (const std::bad_alloc&) {
        return Keep(VEKCTL_INTERNAL, "out of memory");
    } catch (const std::exception& e) {
        return Keep(VEKCTL_INTERNAL, e.what());
    } catch (...) {
        return Keep(VEKCTL_INTERNAL, "an unknown exception inside the library");
    }
}

// The environment variable is the process's: every open and every removal takes this lock for
// the time it has the variable set to its namespace.
std::mutex& NamespaceLock() {
    static std::mutex* const lock = new std::mutex;  // never destroyed: see ProcessHandles
    return *lock;
}

// Sets RTAPI_NAMESPACE to a namespace for the life of the object, and restores what it was.
class NamespaceScope {
  public:
    explicit NamespaceScope(const std::string& ns) : previous_(NamespaceVariable()) {
        if (!SetNamespaceVariable(ns)) {
            throw Failure("cannot set RTAPI_NAMESPACE to '" + ns + "'");
        }
    }
    ~NamespaceScope() { SetNamespaceVariable(previous_); }
    NamespaceScope(const NamespaceScope&) = delete;
    NamespaceScope& operator=(const NamespaceScope&) = delete;

  private:
    std::optional<std::string> previous_;
};

// A namespace argument: empty for NULL or "" (the environment's), otherwise a valid name.
std::string NamespaceArgument(const char* text) {
    if (text == nullptr || *text == '\0') {
        return {};
    }
    std::string ns(text);
    std::string why;
    if (!vekps::tools::ValidNamespaceName(ns, &why)) {
        throw UsageError("namespace '" + Excerpt(ns) + "': " + why);
    }
    return ns;
}

void RequirePointer(const void* pointer, const char* what) {
    if (pointer == nullptr) {
        throw UsageError(std::string(what) + " is NULL");
    }
}

vekctl_link& Link(vekctl_link* link) {
    RequirePointer(link, "the link");
    return *link;
}

ControllerLink& Controller(vekctl_link* link, const char* what) {
    vekctl_link& held = Link(link);
    if (!held.control) {
        throw UsageError(std::string(what) +
                         ": the link is open for observing only (open it with VEKCTL_CONTROL)");
    }
    return *held.link;
}

Place PlaceArgument(const char* text) {
    RequirePointer(text, "the place");
    return ParsePlace(text);
}

static_assert(VEKCTL_MAX_TIMEOUT_MS == MaxScenarioMs, "vekctl.h gives the scenarios' limit");

// A time-out as the scenario language takes one: at most a day, never the platform's
// INFINITE.
uint32_t Timeout(uint32_t ms) {
    return ParseCount(std::to_string(ms), "time-out", MaxScenarioMs);
}

// The values as the core's parser takes them, so that the counts and the writer are checked
// by the very rules of `vek-controller set`.
Assignment Assign(const Place& place, const int32_t* values, uint32_t count, bool force) {
    if (count > 0) {
        RequirePointer(values, "values");
    }
    std::vector<std::string> texts;
    texts.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
        texts.push_back(std::to_string(values[k]));
    }
    return ParseAssignment(place, texts, !force);
}

void Store(ControllerLink& link, const Assignment& assignment) {
    for (std::size_t k = 0; k < assignment.words.size(); ++k) {
        link.StoreDataWord(assignment.words[k], assignment.values[k]);
    }
}

void RequireEntryOrField(const Place& place, const char* instead) {
    if (place.field->IsTable() && !place.index) {
        throw UsageError(std::string(place.field->name) + " is a table: name one entry, " +
                         place.field->name + "[0.." + std::to_string(vekps::TableCapacity - 1) +
                         "], or use " + instead);
    }
}

uint32_t WordArgument(uint32_t word) {
    if (word >= vekps::DataBlockWords) {
        throw UsageError("word " + std::to_string(word) + " is outside the data block (0.." +
                         std::to_string(vekps::DataBlockWords - 1) + ")");
    }
    return word;
}

vekctl_place Describe(const Place& place) {
    const FieldInfo& field = *place.field;
    vekctl_place info{};
    info.writable = WriteRefusal(field).empty() ? 1 : 0;
    if (field.IsTable()) {
        info.columns = field.columns;
        if (place.index) {
            info.kind = VEKCTL_PLACE_ENTRY;
            info.word = place.Words().front();
            info.words = field.columns;
            info.entries = 1;
        } else {
            info.kind = VEKCTL_PLACE_TABLE;
            info.word = field.firstWord;
            info.words = field.words;
            info.entries = field.Entries();
        }
        return info;
    }
    const std::vector<uint32_t> words = place.Words();
    const bool one = field.shape == FieldShape::Word || place.index.has_value();
    info.kind = one ? VEKCTL_PLACE_WORD : VEKCTL_PLACE_RECORD;
    info.word = words.front();
    info.words = static_cast<uint32_t>(words.size());
    info.entries = info.words;
    return info;
}

}  // namespace
}  // namespace vekctl::api

using namespace vekctl;
using namespace vekctl::api;

extern "C" {

const char* VEKCTL_CALL vekctl_last_error(void) {
    return lastError.c_str();
}

const char* VEKCTL_CALL vekctl_status_name(int32_t status) {
    switch (status) {
        case VEKCTL_OK:
            return "ok";
        case VEKCTL_USAGE:
            return "usage";
        case VEKCTL_FAILURE:
            return "failure";
        case VEKCTL_TIMEOUT:
            return "timeout";
        case VEKCTL_UNSUPPORTED:
            return "unsupported";
        case VEKCTL_INTERNAL:
            return "internal";
        default:
            return "unknown";
    }
}

int32_t VEKCTL_CALL vekctl_open(const char* namespaceName, int32_t mode, vekctl_link** link) {
    return Guarded([&] {
        RequirePointer(link, "link");
        *link = nullptr;
        if (mode != VEKCTL_CONTROL && mode != VEKCTL_OBSERVE) {
            throw UsageError("mode " + std::to_string(mode) +
                             ": not VEKCTL_CONTROL (0) or VEKCTL_OBSERVE (1)");
        }
        const std::string ns = NamespaceArgument(namespaceName);
        auto held = std::make_unique<vekctl_link>();
        held->control = mode == VEKCTL_CONTROL;
        const OpenMode openMode = held->control ? OpenMode::Control : OpenMode::Observe;
        const std::lock_guard<std::mutex> lock(NamespaceLock());
        if (ns.empty()) {
            held->link = std::make_unique<ControllerLink>(openMode);
        } else {
            // On the real platform the variable names nothing, and an open "in a namespace"
            // would be an open of the machine's own link.
            if (StandInRemoveNamespace() == nullptr) {
                throw Outcome(VEKCTL_UNSUPPORTED,
                              "namespace '" + ns +
                                  "': the platform has no namespaces (it is not a stand-in); "
                                  "open with NULL");
            }
            const NamespaceScope scope(ns);
            held->link = std::make_unique<ControllerLink>(openMode);
        }
        *link = held.release();
    });
}

int32_t VEKCTL_CALL vekctl_close(vekctl_link* link) {
    return Guarded([&] { delete link; });
}

int32_t VEKCTL_CALL vekctl_remove_namespace(const char* namespaceName, int32_t* removed) {
    return Guarded([&] {
        const std::string ns = NamespaceArgument(namespaceName);
        const RemoveNamespaceFunction remove = StandInRemoveNamespace();
        if (remove == nullptr) {
            throw Outcome(VEKCTL_UNSUPPORTED,
                          "the platform has no RtStandInRemoveNamespace (it is not a stand-in): "
                          "its named objects cannot be removed");
        }
        const std::lock_guard<std::mutex> lock(NamespaceLock());
        // The stand-in takes NULL for the default namespace, not the environment's.
        const std::string chosen =
            ns.empty() ? NamespaceArgument(ControllerLink::NamespaceName().c_str()) : ns;
        const int32_t count = remove(chosen.c_str());
        if (count < 0) {
            throw Failure("namespace '" + chosen + "': the platform refused to remove it");
        }
        if (removed != nullptr) {
            *removed = count;
        }
    });
}

int32_t VEKCTL_CALL vekctl_parse_word(const char* text, int32_t* value) {
    return Guarded([&] {
        RequirePointer(text, "the value");
        RequirePointer(value, "value");
        *value = ParseWord(text);
    });
}

int32_t VEKCTL_CALL vekctl_describe(const char* place, vekctl_place* info) {
    return Guarded([&] {
        const Place parsed = PlaceArgument(place);
        RequirePointer(info, "info");
        *info = Describe(parsed);
    });
}

int32_t VEKCTL_CALL vekctl_read(vekctl_link* link, const char* place, int32_t* values,
                                uint32_t capacity, uint32_t* count) {
    return Guarded([&] {
        const ControllerLink& held = *Link(link).link;
        const Place parsed = PlaceArgument(place);
        RequirePointer(count, "count");
        std::vector<uint32_t> words;
        if (parsed.field->IsTable() && !parsed.index) {
            const uint32_t entries = EntriesInUse(held.DataWord(parsed.field->countWord));
            for (uint32_t i = 0; i < entries; ++i) {
                for (const uint32_t word : Place{parsed.field, i}.Words()) {
                    words.push_back(word);
                }
            }
        } else {
            words = parsed.Words();
        }
        *count = static_cast<uint32_t>(words.size());
        if (words.size() > capacity) {
            throw UsageError(parsed.Text() + ": " + std::to_string(words.size()) +
                             " words do not fit into " + std::to_string(capacity));
        }
        if (!words.empty()) {
            RequirePointer(values, "values");
        }
        for (std::size_t k = 0; k < words.size(); ++k) {
            values[k] = held.DataWord(words[k]);
        }
    });
}

int32_t VEKCTL_CALL vekctl_write(vekctl_link* link, const char* place, const int32_t* values,
                                 uint32_t count, int32_t force) {
    return Guarded([&] {
        ControllerLink& held = Controller(link, "write");
        const Place parsed = PlaceArgument(place);
        RequireEntryOrField(parsed, "vekctl_write_table");
        Store(held, Assign(parsed, values, count, force != 0));
    });
}

int32_t VEKCTL_CALL vekctl_write_table(vekctl_link* link, const char* table, const int32_t* values,
                                       uint32_t entries, int32_t force) {
    return Guarded([&] {
        ControllerLink& held = Controller(link, "write");
        const Place parsed = PlaceArgument(table);
        if (!parsed.field->IsTable() || parsed.index) {
            throw UsageError(parsed.Text() + " is not a whole table (use vekctl_write)");
        }
        const FieldInfo& field = *parsed.field;
        if (entries > 0) {
            RequirePointer(values, "values");
        }
        ParseCount(std::to_string(entries), std::string(field.name) + " entries",
                   static_cast<uint32_t>(vekps::TableCapacity));
        // Every entry and the count are checked before the first store.
        std::vector<Assignment> assignments;
        for (uint32_t i = 0; i < entries; ++i) {
            assignments.push_back(Assign(Place{&field, i}, values + std::size_t{i} * field.columns,
                                         field.columns, force != 0));
        }
        const int32_t count = static_cast<int32_t>(entries);
        assignments.push_back(Assign(ParsePlace(field.countField), &count, 1, force != 0));
        for (const Assignment& assignment : assignments) {
            Store(held, assignment);
        }
    });
}

int32_t VEKCTL_CALL vekctl_read_word(vekctl_link* link, uint32_t word, int32_t* value) {
    return Guarded([&] {
        const ControllerLink& held = *Link(link).link;
        RequirePointer(value, "value");
        *value = held.DataWord(WordArgument(word));
    });
}

int32_t VEKCTL_CALL vekctl_write_word(vekctl_link* link, uint32_t word, int32_t value,
                                      int32_t force) {
    return Guarded([&] {
        ControllerLink& held = Controller(link, "write");
        const Place place = Place::OfWord(WordArgument(word));
        if (const std::string refusal = WriteRefusal(*place.field);
            force == 0 && !refusal.empty()) {
            throw UsageError(refusal);
        }
        held.StoreDataWord(word, value);
    });
}

int32_t VEKCTL_CALL vekctl_post(vekctl_link* link, int32_t code) {
    return Guarded([&] { Controller(link, "post").Post(code); });
}

int32_t VEKCTL_CALL vekctl_wait_echo(vekctl_link* link, uint32_t timeoutMs, int32_t* echo) {
    return Guarded([&] {
        ControllerLink& held = Controller(link, "wait for the echo");
        RequirePointer(echo, "echo");
        const uint32_t ms = Timeout(timeoutMs);
        const auto answer = held.WaitEcho(ms);
        if (!answer) {
            throw Outcome(VEKCTL_TIMEOUT, held.NoEcho(std::nullopt, ms));
        }
        *echo = *answer;
    });
}

int32_t VEKCTL_CALL vekctl_post_until_answered(vekctl_link* link, int32_t code, uint32_t timeoutMs,
                                               uint32_t repostMs, int32_t sameCode, int32_t* echo) {
    return Guarded([&] {
        ControllerLink& held = Controller(link, "post");
        AnswerWait wait;
        wait.timeoutMs = Timeout(timeoutMs);
        wait.repostMs = ParseCount(std::to_string(repostMs), "repost", MaxScenarioMs);
        wait.sameCode = sameCode != 0;
        const auto answer = PostUntilAnswered(held, code, wait);
        if (!answer) {
            throw Outcome(VEKCTL_TIMEOUT, held.NoEcho(code, wait.timeoutMs));
        }
        if (echo != nullptr) {
            *echo = *answer;
        }
    });
}

int32_t VEKCTL_CALL vekctl_wait_ready(vekctl_link* link, const char* ready, uint32_t timeoutMs) {
    return Guarded([&] {
        ControllerLink& held = Controller(link, "wait for a ready word");
        RequirePointer(ready, "the ready word");
        const FieldInfo& field = ParseReadyWord(ready);
        const uint32_t ms = Timeout(timeoutMs);
        const uint32_t word = Place{&field, std::nullopt}.Words().front();
        // The path server stores the ready word last, after its record: polled every
        // millisecond, as a scenario's wait-ready does.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (held.DataWord(word) != 1 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const int32_t value = held.DataWord(word);
        if (value != 1) {
            throw Outcome(VEKCTL_TIMEOUT, "wait-ready " + std::string(field.name) + ": still " +
                                              std::to_string(value) + " after " +
                                              std::to_string(ms) + " ms");
        }
        held.StoreDataWord(word, 0);
    });
}

}  // extern "C"
