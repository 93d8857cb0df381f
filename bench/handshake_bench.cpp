// The command handshake across two processes, beside the mechanisms that bound it.
//
// One round trip: the controller side (this process) posts a code and signals, the path-server
// side (a child) wakes, answers with the echo and signals back, the controller side wakes. The
// path-server side of "library" runs Check_Command and Echo_Command of the shipped library; the
// controller side goes through platform/rtapi.h, as the system controller does. The anchors run
// the same ping-pong over other mechanisms:
//
//   futex      a raw futex ping-pong over a shared page: the floor for a blocking wake-up
//   semaphore  process-shared POSIX semaphores
//   eventfd    two eventfds
//   pipe       two pipes, one byte each way
//   spin       two words on a shared page, each side spinning: the floor for any signalling
//              between two processors
//
// "library" runs with the stand-in's spin window off (RTAPI_EVENT_SPIN_US=0, every wait sleeps
// on the futex) and with it on. Both processes are pinned to two fixed processors, every
// mechanism has its own child, and short batches of all mechanisms alternate so that drift hits
// all alike; ratios are the medians of the per-batch ratios of medians. The rows marked "one
// cpu" pin their child to the controller side's processor instead: the library with its spin
// window, and the raw futex ping-pong as the floor for a wake-up between two processes that
// share one processor.
#include <linux/futex.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/field_table.h"
#include "rtapi.h"
#include "rtapi_standin.h"
#include "vekpslink.h"

namespace {

constexpr const char* SpinVariable = "RTAPI_EVENT_SPIN_US";

struct Options {
    long roundTrips = 100000;  // per mechanism, after the warm-up
    long batch = 1000;
    long warmUp = 5000;
    int controllerCpu = 2;
    int serverCpu = 3;
    long spinMicros = -1;  // the stand-in's window for "library (spin)"; -1: its default
    long idleMillis = 1000;
    std::string csv;
    std::string ccdf;
    std::string idleCsv;
};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "handshake_bench: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

int64_t NowNanos() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A negative processor leaves the scheduler free (--cpus=none, for a smoke run).
void Pin(int cpu) {
    if (cpu < 0) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<unsigned>(cpu), &set);
    if (::sched_setaffinity(0, sizeof(set), &set) != 0) {
        Fail("sched_setaffinity");
    }
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

void WriteAll(int fd, const void* data, std::size_t size) {
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
        Fail("write");
    }
}

void ReadAll(int fd, void* data, std::size_t size) {
    ssize_t got;
    do {
        got = ::read(fd, data, size);
    } while (got == -1 && errno == EINTR);
    if (got != static_cast<ssize_t>(size)) {
        Fail("read");
    }
}

// The words and objects that the anchors share, on one page mapped before the children start.
// Each ping-pong has its own pair of words; a child remembers across batches the last ping it
// answered, since the controller side may ping before the child is back from its control pipe.
struct WordPair {
    alignas(64) std::atomic<uint32_t> ping;
    alignas(64) std::atomic<uint32_t> pong;
};

struct SharedPage {
    WordPair futex;
    WordPair futexOneCpu;
    WordPair spin;
    alignas(64) sem_t toServer;
    alignas(64) sem_t toController;
};

// One mechanism: what its child does for a batch, and one round trip of the controller side.
struct Mechanism {
    std::string name;
    std::function<void()> serverSetUp;        // in the child, once
    std::function<void(long)> serverBatch;    // in the child: answer that many round trips
    std::function<void()> controllerSetUp;    // here, once the child is ready
    std::function<void(uint32_t)> roundTrip;  // here: one round trip carrying this code
    bool oneCpu = false;                      // the child shares the controller side's processor
    pid_t child = 0;
    int control = -1;  // batch sizes to the child; 0 ends it
    int ready = -1;    // one byte from the child when it is set up
    std::vector<int64_t> samples;
    std::vector<double> batchMedians;
};

// The library's four objects as the system controller opens them.
struct ControllerSide {
    RtHandle memory = nullptr;
    int32_t* control = nullptr;
    RtHandle sysToPs = nullptr;
    RtHandle psToSys = nullptr;
};

void StartChild(Mechanism& m, int serverCpu) {
    int control[2], ready[2];
    if (::pipe(control) != 0 || ::pipe(ready) != 0) {
        Fail("pipe");
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        Fail("fork");
    }
    if (pid == 0) {
        ::close(control[1]);
        ::close(ready[0]);
        Pin(serverCpu);
        m.serverSetUp();
        const char byte = 1;
        WriteAll(ready[1], &byte, 1);
        for (;;) {
            long count = 0;
            ReadAll(control[0], &count, sizeof(count));
            if (count == 0) {
                std::_Exit(0);
            }
            m.serverBatch(count);
        }
    }
    ::close(control[0]);
    ::close(ready[1]);
    m.child = pid;
    m.control = control[1];
    m.ready = ready[0];
}

double Median(std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : static_cast<double>(v[v.size() / 2]);
}

double MedianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double Quantile(const std::vector<int64_t>& sorted, double q) {
    if (sorted.empty()) {
        return 0.0;
    }
    const auto index = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1));
    return static_cast<double>(sorted[index]);
}

std::vector<Mechanism> Mechanisms(SharedPage* page, const Options& o, const std::string& tag) {
    std::vector<Mechanism> list;

    auto library = [&](const std::string& name, const std::string& nsSuffix, long spinMicros,
                       bool oneCpu) {
        const std::string ns = tag + nsSuffix;
        const std::string spin = spinMicros < 0 ? "" : std::to_string(spinMicros);
        auto side = std::make_shared<ControllerSide>();
        auto setEnvironment = [ns, spin] {
            ::setenv(RTAPI_NAMESPACE_VARIABLE, ns.c_str(), 1);
            if (spin.empty()) {
                ::unsetenv(SpinVariable);
            } else {
                ::setenv(SpinVariable, spin.c_str(), 1);
            }
        };
        Mechanism m;
        m.name = name;
        m.oneCpu = oneCpu;
        m.serverSetUp = [setEnvironment] {
            setEnvironment();
            Init();  // returns 0 either way; the controller side finds out when it opens
        };
        m.serverBatch = [](long count) {
            for (long i = 0; i < count; ++i) {
                Echo_Command(Check_Command());
            }
        };
        m.controllerSetUp = [side, setEnvironment] {
            setEnvironment();  // the spin window is read when a handle is opened
            void* location = nullptr;
            side->memory = RtOpenSharedMemoryA(RT_SHM_MAP_READ | RT_SHM_MAP_WRITE, 0,
                                               vekps::ControlMemoryName, &location);
            side->control = static_cast<int32_t*>(location);
            side->sysToPs = RtOpenEventA(0, 0, vekps::SysToPsEventName);
            side->psToSys = RtOpenEventA(0, 0, vekps::PsToSysEventName);
            if (side->control == nullptr || side->sysToPs == nullptr || side->psToSys == nullptr) {
                std::fprintf(stderr, "handshake_bench: the link's objects did not open\n");
                std::exit(1);
            }
            RtResetEvent(side->psToSys);
        };
        m.roundTrip = [side](uint32_t code) {
            const auto value = static_cast<int32_t>(code & 0x7FFFFFFFu);
            std::atomic_ref<int32_t>(side->control[vekps::CommandCodeWord])
                .store(value, std::memory_order_release);
            RtSetEvent(side->sysToPs);
            RtWaitForSingleObject(side->psToSys, RT_INFINITE);
            RtResetEvent(side->psToSys);
            if (std::atomic_ref<int32_t>(side->control[vekps::EchoCodeWord])
                    .load(std::memory_order_acquire) != value) {
                std::fprintf(stderr, "handshake_bench: wrong echo\n");
                std::exit(1);
            }
        };
        list.push_back(std::move(m));
    };
    library("library (blocking)", "b", 0, false);
    library("library (spin)", "s", o.spinMicros, false);
    library("library (spin), one cpu", "o", o.spinMicros, true);

    auto futex = [&](const std::string& name, WordPair* w, bool oneCpu) {
        Mechanism m;
        m.name = name;
        m.oneCpu = oneCpu;
        m.serverSetUp = [] {};
        m.serverBatch = [w, last = uint32_t{0}](long count) mutable {
            for (long i = 0; i < count; ++i) {
                uint32_t now;
                while ((now = w->ping.load(std::memory_order_acquire)) == last) {
                    Futex(&w->ping, FUTEX_WAIT, last);
                }
                last = now;
                w->pong.store(now, std::memory_order_release);
                Futex(&w->pong, FUTEX_WAKE, 1);
            }
        };
        m.controllerSetUp = [] {};
        m.roundTrip = [w](uint32_t) {
            const uint32_t next = w->ping.load(std::memory_order_relaxed) + 1;
            w->ping.store(next, std::memory_order_release);
            Futex(&w->ping, FUTEX_WAKE, 1);
            uint32_t now;
            while ((now = w->pong.load(std::memory_order_acquire)) != next) {
                Futex(&w->pong, FUTEX_WAIT, now);
            }
        };
        list.push_back(std::move(m));
    };
    futex("futex", &page->futex, false);
    futex("futex, one cpu", &page->futexOneCpu, true);
    {
        Mechanism m;
        m.name = "semaphore";
        m.serverSetUp = [] {};
        m.serverBatch = [page](long count) {
            for (long i = 0; i < count; ++i) {
                while (::sem_wait(&page->toServer) != 0) {
                }
                ::sem_post(&page->toController);
            }
        };
        m.controllerSetUp = [] {};
        m.roundTrip = [page](uint32_t) {
            ::sem_post(&page->toServer);
            while (::sem_wait(&page->toController) != 0) {
            }
        };
        list.push_back(std::move(m));
    }
    {
        const int toServer = ::eventfd(0, EFD_CLOEXEC);
        const int toController = ::eventfd(0, EFD_CLOEXEC);
        if (toServer < 0 || toController < 0) {
            Fail("eventfd");
        }
        Mechanism m;
        m.name = "eventfd";
        m.serverSetUp = [] {};
        m.serverBatch = [toServer, toController](long count) {
            uint64_t value = 0;
            for (long i = 0; i < count; ++i) {
                ReadAll(toServer, &value, sizeof(value));
                WriteAll(toController, &value, sizeof(value));
            }
        };
        m.controllerSetUp = [] {};
        m.roundTrip = [toServer, toController](uint32_t) {
            uint64_t value = 1;
            WriteAll(toServer, &value, sizeof(value));
            ReadAll(toController, &value, sizeof(value));
        };
        list.push_back(std::move(m));
    }
    {
        int toServer[2], toController[2];
        if (::pipe(toServer) != 0 || ::pipe(toController) != 0) {
            Fail("pipe");
        }
        Mechanism m;
        m.name = "pipe";
        m.serverSetUp = [] {};
        m.serverBatch = [in = toServer[0], out = toController[1]](long count) {
            char byte = 0;
            for (long i = 0; i < count; ++i) {
                ReadAll(in, &byte, 1);
                WriteAll(out, &byte, 1);
            }
        };
        m.controllerSetUp = [] {};
        m.roundTrip = [out = toServer[1], in = toController[0]](uint32_t) {
            char byte = 1;
            WriteAll(out, &byte, 1);
            ReadAll(in, &byte, 1);
        };
        list.push_back(std::move(m));
    }
    {
        Mechanism m;
        m.name = "spin";
        WordPair* const w = &page->spin;
        m.serverSetUp = [] {};
        m.serverBatch = [w, last = uint32_t{0}](long count) mutable {
            for (long i = 0; i < count; ++i) {
                uint32_t now;
                while ((now = w->ping.load(std::memory_order_acquire)) == last) {
                    CpuRelax();
                }
                last = now;
                w->pong.store(now, std::memory_order_release);
            }
        };
        m.controllerSetUp = [] {};
        m.roundTrip = [w](uint32_t) {
            const uint32_t next = w->ping.load(std::memory_order_relaxed) + 1;
            w->ping.store(next, std::memory_order_release);
            while (w->pong.load(std::memory_order_acquire) != next) {
                CpuRelax();
            }
        };
        list.push_back(std::move(m));
    }
    return list;
}

// The processor time that one wait burns while nothing happens, per second of waiting, for a
// few spin windows: a wait that nobody answers spins out its window once, then sleeps.
void IdleCost(const Options& o, const std::string& tag) {
    std::FILE* csv = o.idleCsv.empty() ? nullptr : std::fopen(o.idleCsv.c_str(), "w");
    if (csv != nullptr) {
        std::fprintf(csv, "spin_window_us,cpu_us_per_idle_s\n");
    }
    std::printf("\nProcessor time of a wait that nobody answers (%ld ms), per idle second\n",
                o.idleMillis);
    std::printf("%-14s %14s\n", "spin window", "cpu us/idle s");
    const std::string ns = tag + "i";
    ::setenv(RTAPI_NAMESPACE_VARIABLE, ns.c_str(), 1);
    for (const long window : {0L, 10L, 50L, 200L, 1000L}) {
        ::setenv(SpinVariable, std::to_string(window).c_str(), 1);
        const RtHandle event = RtCreateEventA(nullptr, 1, 0, "VEK_IDLE");
        timespec before{}, after{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        RtWaitForSingleObject(event, static_cast<uint32_t>(o.idleMillis));
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        RtCloseHandle(event);
        const double cpuMicros = static_cast<double>(after.tv_sec - before.tv_sec) * 1e6 +
                                 static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e3;
        const double perSecond = cpuMicros * 1000.0 / static_cast<double>(o.idleMillis);
        std::printf("%-11ld us %14.1f\n", window, perSecond);
        if (csv != nullptr) {
            std::fprintf(csv, "%ld,%.1f\n", window, perSecond);
        }
    }
    ::unsetenv(SpinVariable);
    RtStandInRemoveNamespace(ns.c_str());
    if (csv != nullptr) {
        std::fclose(csv);
    }
}

bool ParseLong(std::string_view arg, std::string_view flag, long* value) {
    if (!arg.starts_with(flag)) {
        return false;
    }
    *value = std::strtol(std::string(arg.substr(flag.size())).c_str(), nullptr, 10);
    return true;
}

void Usage() {
    std::printf(
        "usage: handshake_bench [--round-trips=N] [--batch=N] [--warm-up=N] [--cpus=A,B]\n"
        "                       [--spin-us=N] [--idle-ms=N] [--csv=FILE] [--ccdf=FILE]\n"
        "                       [--idle-csv=FILE]\n"
        "  --round-trips  timed round trips per mechanism (100000)\n"
        "  --batch        round trips per batch; batches of all mechanisms alternate (1000)\n"
        "  --warm-up      untimed round trips per mechanism first (5000)\n"
        "  --cpus         controller side on A, path-server side on B (2,3); none: no pinning\n"
        "  --spin-us      the stand-in's spin window for \"library (spin)\" (its default)\n"
        "  --idle-ms      length of the idle wait whose processor time is measured (1000)\n"
        "  --csv          the summary table as CSV\n"
        "  --ccdf         the latency distributions, for gnuplot (one block per mechanism)\n"
        "  --idle-csv     the idle processor time per spin window as CSV\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (ParseLong(arg, "--round-trips=", &o.roundTrips) ||
            ParseLong(arg, "--batch=", &o.batch) || ParseLong(arg, "--warm-up=", &o.warmUp) ||
            ParseLong(arg, "--spin-us=", &o.spinMicros) ||
            ParseLong(arg, "--idle-ms=", &o.idleMillis)) {
            continue;
        }
        if (arg == "--cpus=none") {
            o.controllerCpu = o.serverCpu = -1;
        } else if (arg.starts_with("--cpus=")) {
            if (std::sscanf(argv[i] + 7, "%d,%d", &o.controllerCpu, &o.serverCpu) != 2) {
                std::fprintf(stderr, "handshake_bench: --cpus: expected A,B\n");
                return 2;
            }
        } else if (arg.starts_with("--csv=")) {
            o.csv = std::string(arg.substr(6));
        } else if (arg.starts_with("--idle-csv=")) {
            o.idleCsv = std::string(arg.substr(11));
        } else if (arg.starts_with("--ccdf=")) {
            o.ccdf = std::string(arg.substr(7));
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else {
            std::fprintf(stderr, "handshake_bench: unknown option: %s\n", argv[i]);
            return 2;
        }
    }
    if (o.roundTrips <= 0 || o.batch <= 0 || o.warmUp < 0 || o.idleMillis <= 0) {
        std::fprintf(stderr, "handshake_bench: counts must be positive\n");
        return 2;
    }

    void* pageMemory = ::mmap(nullptr, sizeof(SharedPage), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (pageMemory == MAP_FAILED) {
        Fail("mmap");
    }
    auto* page = new (pageMemory) SharedPage{};
    if (::sem_init(&page->toServer, 1, 0) != 0 || ::sem_init(&page->toController, 1, 0) != 0) {
        Fail("sem_init");
    }

    Pin(o.controllerCpu);
    const std::string tag = "hsbench" + std::to_string(::getpid());
    std::vector<Mechanism> mechanisms = Mechanisms(page, o, tag);
    for (Mechanism& m : mechanisms) {
        StartChild(m, m.oneCpu ? o.controllerCpu : o.serverCpu);
        char byte = 0;
        ReadAll(m.ready, &byte, 1);
        m.controllerSetUp();
    }

    uint32_t code = 1;
    auto runBatch = [&](Mechanism& m, long count, bool timed) {
        WriteAll(m.control, &count, sizeof(count));
        std::vector<int64_t> batch;
        batch.reserve(static_cast<std::size_t>(count));
        for (long i = 0; i < count; ++i) {
            const int64_t start = NowNanos();
            m.roundTrip(code++);
            batch.push_back(NowNanos() - start);
        }
        if (timed) {
            m.batchMedians.push_back(Median(batch));
            m.samples.insert(m.samples.end(), batch.begin(), batch.end());
        }
    };
    for (Mechanism& m : mechanisms) {
        runBatch(m, o.warmUp > 0 ? o.warmUp : 1, false);
    }
    // Alternating batches; the order turns round every batch so that no mechanism always
    // follows the same one.
    const long batches = (o.roundTrips + o.batch - 1) / o.batch;
    for (long b = 0; b < batches; ++b) {
        const long count = std::min(o.batch, o.roundTrips - b * o.batch);
        for (std::size_t k = 0; k < mechanisms.size(); ++k) {
            runBatch(mechanisms[(k + static_cast<std::size_t>(b)) % mechanisms.size()], count,
                     true);
        }
    }
    for (Mechanism& m : mechanisms) {
        const long stop = 0;
        WriteAll(m.control, &stop, sizeof(stop));
        int status = 0;
        ::waitpid(m.child, &status, 0);
    }
    RtStandInRemoveNamespace((tag + "b").c_str());
    RtStandInRemoveNamespace((tag + "s").c_str());
    RtStandInRemoveNamespace((tag + "o").c_str());

    auto find = [&](const std::string& name) -> const Mechanism& {
        for (const Mechanism& m : mechanisms) {
            if (m.name == name) {
                return m;
            }
        }
        return mechanisms.front();
    };
    const Mechanism& futex = find("futex");
    const Mechanism& spin = find("spin");
    auto ratio = [](const Mechanism& a, const Mechanism& b) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < a.batchMedians.size() && i < b.batchMedians.size(); ++i) {
            ratios.push_back(a.batchMedians[i] / b.batchMedians[i]);
        }
        return MedianOf(ratios);
    };

    std::FILE* csv = o.csv.empty() ? nullptr : std::fopen(o.csv.c_str(), "w");
    if (csv != nullptr) {
        std::fprintf(csv,
                     "mechanism,round_trips,median_us,p99_us,p999_us,max_us,over_futex,"
                     "over_spin\n");
    }
    std::printf("Round trips per mechanism: %ld in batches of %ld, cpus %d and %d\n", o.roundTrips,
                o.batch, o.controllerCpu, o.serverCpu);
    std::printf("%-24s %10s %10s %10s %10s %11s %10s\n", "mechanism", "median us", "p99 us",
                "p99.9 us", "max us", "/futex", "/spin");
    for (Mechanism& m : mechanisms) {
        std::sort(m.samples.begin(), m.samples.end());
        const double median = Quantile(m.samples, 0.5) / 1e3;
        const double p99 = Quantile(m.samples, 0.99) / 1e3;
        const double p999 = Quantile(m.samples, 0.999) / 1e3;
        const double max = static_cast<double>(m.samples.back()) / 1e3;
        const double overFutex = ratio(m, futex);
        const double overSpin = ratio(m, spin);
        std::printf("%-24s %10.2f %10.2f %10.2f %10.1f %11.2f %10.2f\n", m.name.c_str(), median,
                    p99, p999, max, overFutex, overSpin);
        if (csv != nullptr) {
            std::fprintf(csv, "%s,%zu,%.3f,%.3f,%.3f,%.1f,%.3f,%.3f\n", m.name.c_str(),
                         m.samples.size(), median, p99, p999, max, overFutex, overSpin);
        }
    }
    if (!o.ccdf.empty()) {
        // For each mechanism a block of (latency in us, fraction of round trips slower), at
        // quantiles spaced evenly on a log scale of the tail, so the plot shows the whole tail.
        if (std::FILE* out = std::fopen(o.ccdf.c_str(), "w")) {
            for (const Mechanism& m : mechanisms) {
                std::fprintf(out, "\"%s\"\n", m.name.c_str());
                const double n = static_cast<double>(m.samples.size());
                for (double tail = 1.0; tail * n >= 1.0; tail /= 1.1) {
                    const auto index = static_cast<std::size_t>((1.0 - tail) * (n - 1.0));
                    std::fprintf(out, "%.4f %.3g\n", static_cast<double>(m.samples[index]) / 1e3,
                                 tail);
                }
                std::fprintf(out, "%.4f %.3g\n\n\n", static_cast<double>(m.samples.back()) / 1e3,
                             1.0 / n);
            }
            std::fclose(out);
        }
    }
    if (csv != nullptr) {
        std::fclose(csv);
    }
    IdleCost(o, tag);
    return 0;
}
