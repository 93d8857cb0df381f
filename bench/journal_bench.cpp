// The journal's cost with it on: the echo latency of the demo's cycle with a journal attached
// and drained, against the same cycle with none, and the journal's bytes per cycle.
//
// Two path servers run as children, each the example path server's cycle (examples/README.md:
// three getters, SetNextDie with n = 1 + k mod 16 and m = k mod 5 entries, SetNextBin), each on
// a link of its own namespace; one finds a journal at its Init, which a drain thread of this
// process (the recorder's part) drains as the recorder does. This process is the controller of
// both: it writes the cycle's words, posts the cycle code and takes the echo, timing the round
// trip from the post to the echo taken, in short batches that alternate between the two links,
// so that drift hits both alike. The controller and both path servers share two processors
// (the children run one at a time: the other waits in Check_Command); the drain has a third.
//
//   journal_bench [--cycles N] [--batch B] [--runs R] [--cpus C,P,D] [--csv FILE]
//
// Per run it prints the median and p99 of each, the median of the per-batch differences of the
// medians (the added latency), the journal's bytes per cycle and the drain's processor share.
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "exchange/field_table.h"
#include "link/journal_ring.h"
#include "rtapi.h"
#include "rtapi_standin.h"
#include "vekpslink.h"

namespace {

namespace journal = vekps::journal;

constexpr int32_t HelloCode = 100;
constexpr int32_t CycleCode = 101;
constexpr int32_t StopCode = 199;

// The fields that the controller's side leaves for a cycle, as the field table places them.
constexpr const vekps::FieldInfo& VisionAddressInfo = vekps::Field("VisionAddressInfo");
constexpr const vekps::FieldInfo& VisionAddressTable = vekps::Field("VisionAddressTable");
constexpr const vekps::FieldInfo& VisionAddressCount = vekps::Field("VisionAddressCount");
constexpr const vekps::FieldInfo& NextDieReady = vekps::Field("NextDieReady");
constexpr const vekps::FieldInfo& NextBinReady = vekps::Field("NextBinReady");
constexpr const vekps::FieldInfo& SortStatus = vekps::Field("SortStatus");
constexpr const vekps::FieldInfo& BTAlignResultCount = vekps::Field("BTAlignResultCount");
constexpr const vekps::FieldInfo& BTAlignResultTable = vekps::Field("BTAlignResultTable");

struct Options {
    long cycles = 20000;  // per link and run
    long batch = 500;
    int runs = 3;
    int cpus[3] = {2, 3, 4};  // controller, path servers, drain
    std::string csv;
};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "journal_bench: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

int64_t NowNanos() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t ThreadCpuNanos() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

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

// ---- The path server: the example's cycle through the library.

int32_t Entries(int32_t count) {
    return count <= 0 ? 0 : (count < vekps::TableCapacity ? count : vekps::TableCapacity);
}

int ServePathServer() {
    static int32_t vision[4][vekps::TableCapacity], align[3][vekps::TableCapacity],
        tableA[4][vekps::TableCapacity], tableB[4][vekps::TableCapacity];
    Init();
    for (;;) {
        const int32_t code = Check_Command();
        if (code == CycleCode) {
            int32_t count, info[4], s0, s4, s5, s6, s7, s12, alignCount;
            GetVisionAddressResult(&count, &info[0], &info[1], &info[2], &info[3], vision[0],
                                   vision[1], vision[2], vision[3]);
            GetSortStatus(&s0, &s4, &s5, &s6, &s7, &s12);
            GetBTVisionAlignResult(&alignCount, align[0], align[1], align[2]);
            const int32_t n = Entries(count);
            for (int32_t i = 0; i < n; ++i) {
                for (int c = 0; c < 4; ++c) {
                    tableA[c][i] = vision[c][i] + 1;
                }
            }
            const int32_t m = Entries(alignCount);
            for (int32_t i = 0; i < m; ++i) {
                for (int c = 0; c < 3; ++c) {
                    tableB[c][i] = align[c][i];
                }
                tableB[3][i] = align[0][i] + align[1][i] + align[2][i];
            }
            SetNextDie(info[0] + s0, info[1] + s0, info[2] + s0, info[3] + s0, s0, 300 + s0,
                       400 + s0, 100 + s0, 200 + s0, 700 + s0, 500 + s0, 600 + s0, n, tableA[0],
                       tableA[1], tableA[2], tableA[3], m, tableB[0], tableB[1], tableB[2],
                       tableB[3]);
            SetNextBin(s4, s5, s6, s7, s12, n + m);
        }
        Echo_Command(code);
        if (code == StopCode) {
            break;
        }
    }
    Close();
    return 0;
}

// ---- The controller's side of one link.

class Link {
  public:
    // Opens or creates the four objects of the namespace now in RTAPI_NAMESPACE.
    Link() {
        void* location = nullptr;
        control_ = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, vekps::ControlMemory.size,
                                         vekps::ControlMemoryName, &location);
        controlWords_ = static_cast<int32_t*>(location);
        data_ = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, vekps::DataMemory.size,
                                      vekps::DataMemoryName, &location);
        dataWords_ = static_cast<int32_t*>(location);
        psToSys_ = RtCreateEventA(nullptr, 1, 0, vekps::PsToSysEventName);
        sysToPs_ = RtCreateEventA(nullptr, 1, 0, vekps::SysToPsEventName);
        if (controlWords_ == nullptr || dataWords_ == nullptr || psToSys_ == nullptr ||
            sysToPs_ == nullptr) {
            Fail("cannot open the link's objects");
        }
    }

    // Stores a value into an entry's column of a field (a word field has entry 0, a record's
    // word k is entry k).
    void Store(const vekps::FieldInfo& field, int32_t entry, int32_t column, int32_t value) {
        const uint32_t word =
            field.Word(static_cast<uint32_t>(entry), static_cast<uint32_t>(column));
        std::atomic_ref<int32_t>(dataWords_[word]).store(value, std::memory_order_relaxed);
    }

    // The words the controller leaves for cycle c, as the demo's controller does.
    void WriteCycle(long c) {
        const auto k = static_cast<int32_t>(c % 100000);
        const int32_t n = 1 + k % 16;
        const int32_t m = k % 5;
        for (int32_t j = 0; j < 4; ++j) {
            Store(VisionAddressInfo, j, 0, 10 * k + j);
        }
        Store(VisionAddressCount, 0, 0, n);
        for (int32_t col = 0; col < 4; ++col) {
            for (int32_t i = 0; i < n; ++i) {
                Store(VisionAddressTable, i, col, 1000 * k + 4 * i + col);
            }
        }
        for (int32_t j = 0; j < 14; ++j) {
            Store(SortStatus, j, 0, k + 7 * j);
        }
        Store(BTAlignResultCount, 0, 0, m);
        for (int32_t col = 0; col < 3; ++col) {
            for (int32_t i = 0; i < m; ++i) {
                Store(BTAlignResultTable, i, col, -(1000 * k + 3 * i + col));
            }
        }
        Store(NextDieReady, 0, 0, 0);
        Store(NextBinReady, 0, 0, 0);
    }

    // Posts the code and waits for its echo; gives the round trip in nanoseconds.
    int64_t Round(int32_t code) {
        const int64_t start = NowNanos();
        std::atomic_ref<int32_t>(controlWords_[vekps::CommandCodeWord])
            .store(code, std::memory_order_release);
        RtSetEvent(sysToPs_);
        RtWaitForSingleObject(psToSys_, RT_INFINITE);
        RtResetEvent(psToSys_);
        const int64_t end = NowNanos();
        if (std::atomic_ref<int32_t>(controlWords_[vekps::EchoCodeWord])
                .load(std::memory_order_acquire) != code) {
            std::fprintf(stderr, "journal_bench: a wrong echo\n");
            std::exit(1);
        }
        return end - start;
    }

    // Posts the hello every 100 ms until it is answered.
    void Hello() {
        for (;;) {
            std::atomic_ref<int32_t>(controlWords_[vekps::CommandCodeWord])
                .store(HelloCode, std::memory_order_release);
            RtSetEvent(sysToPs_);
            if (RtWaitForSingleObject(psToSys_, 100) == RT_WAIT_OBJECT_0) {
                RtResetEvent(psToSys_);
                return;
            }
        }
    }

  private:
    RtHandle control_, data_, psToSys_, sysToPs_;
    int32_t* controlWords_ = nullptr;
    int32_t* dataWords_ = nullptr;
};

// The journal as the recorder makes it, and its drain thread.
class Drain {
  public:
    Drain() {
        void* location = nullptr;
        handle_ = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, journal::JournalBytes,
                                        journal::JournalMemoryName, &location);
        if (handle_ == nullptr || location == nullptr) {
            Fail("cannot create the journal");
        }
        header_ = static_cast<journal::JournalHeader*>(location);
        header_->magic = journal::Magic;
        header_->version = journal::LayoutVersion;
        header_->headerBytes = journal::HeaderBytes;
        header_->ringWords = journal::RingWords;
        header_->drainerId = static_cast<uint32_t>(::getpid());
        std::atomic_ref<uint32_t>(header_->ready)
            .store(journal::ReadyValue, std::memory_order_release);
    }

    void Start(int cpu) {
        thread_ = std::thread([this, cpu] { Run(cpu); });
    }
    void Stop() {
        stop_.store(true);
        thread_.join();
    }
    // Words drained since the last call.
    uint64_t TakeWords() { return words_.exchange(0); }
    uint32_t Lost() const { return std::atomic_ref<uint32_t>(header_->lostRecords).load(); }
    double CpuShare() const { return cpuShare_; }

  private:
    void Run(int cpu) {
        Pin(cpu);
        journal::JournalReader reader(header_);
        std::vector<uint32_t> record(journal::MaxRecordWords);
        uint32_t epoch = 0;
        const int64_t wallStart = NowNanos();
        const int64_t cpuStart = ThreadCpuNanos();
        uint64_t heartbeat = 0;
        while (!stop_.load(std::memory_order_relaxed)) {
            const uint32_t now =
                std::atomic_ref<uint32_t>(header_->epoch).load(std::memory_order_acquire);
            if (now != epoch) {
                reader.Restart(std::atomic_ref<uint64_t>(header_->writerStart).load(), now);
                epoch = now;
            }
            uint32_t length = 0;
            uint64_t taken = 0;
            while (reader.Peek(record.data(), &length) == journal::JournalReader::Next::Record) {
                reader.Consume(length);
                taken += length;
            }
            if (taken != 0) {
                reader.Publish();
                words_.fetch_add(taken);
            } else {
                // Nothing there: a short sleep, as the recorder's drain polls.
                timespec pause{0, 50000};
                ::nanosleep(&pause, nullptr);
            }
            if (++heartbeat % 64 == 0) {
                std::atomic_ref<uint32_t>(header_->heartbeat).fetch_add(1);
            }
        }
        cpuShare_ = static_cast<double>(ThreadCpuNanos() - cpuStart) /
                    static_cast<double>(NowNanos() - wallStart);
    }

    RtHandle handle_ = nullptr;
    journal::JournalHeader* header_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> words_{0};
    double cpuShare_ = 0;
};

int64_t Percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) {
        return 0;
    }
    const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

struct RunResult {
    double offMedian, offP99, onMedian, onP99, added, bytesPerCycle, drainShare;
    uint32_t lost;
};

pid_t StartPathServer(const std::string& ns, int cpu) {
    ::setenv("RTAPI_NAMESPACE", ns.c_str(), 1);
    const pid_t pid = ::fork();
    if (pid < 0) {
        Fail("fork");
    }
    if (pid == 0) {
        Pin(cpu);
        std::_Exit(ServePathServer());
    }
    return pid;
}

RunResult OneRun(const Options& o, int run) {
    const std::string tag = "jbench" + std::to_string(::getpid()) + "_" + std::to_string(run);
    const std::string offNs = tag + "off", onNs = tag + "on";

    ::setenv("RTAPI_NAMESPACE", offNs.c_str(), 1);
    std::optional<Link> off;
    off.emplace();
    const pid_t offServer = StartPathServer(offNs, o.cpus[1]);
    ::setenv("RTAPI_NAMESPACE", onNs.c_str(), 1);
    std::optional<Link> on;
    on.emplace();
    std::optional<Drain> drain;
    drain.emplace();
    const pid_t onServer = StartPathServer(onNs, o.cpus[1]);
    drain->Start(o.cpus[2]);
    Pin(o.cpus[0]);

    // The hello, posted until it is answered: a code posted before the path server's Init is
    // lost to its zero fill and event reset.
    off->Hello();
    on->Hello();
    drain->TakeWords();

    std::vector<int64_t> offTimes, onTimes;
    std::vector<double> differences;
    uint64_t words = 0;
    long onCycles = 0;
    long cycle = 0;
    for (long done = 0; done < 2 * o.cycles; done += o.batch) {
        const bool journaled = (done / o.batch) % 2 == 1;
        Link& link = journaled ? *on : *off;
        std::vector<int64_t>& times = journaled ? onTimes : offTimes;
        std::vector<int64_t> batch;
        for (long i = 0; i < o.batch; ++i, ++cycle) {
            link.WriteCycle(cycle);
            batch.push_back(link.Round(CycleCode));
        }
        times.insert(times.end(), batch.begin(), batch.end());
        const auto median = static_cast<double>(Percentile(batch, 0.5));
        if (journaled) {
            differences.back() = median - differences.back();
            onCycles += o.batch;
        } else {
            differences.push_back(median);
        }
    }
    if (!differences.empty() && (2 * o.cycles / o.batch) % 2 == 1) {
        differences.pop_back();  // an off batch without its on batch
    }
    off->Round(StopCode);
    on->Round(StopCode);
    ::waitpid(offServer, nullptr, 0);
    ::waitpid(onServer, nullptr, 0);
    drain->Stop();
    words = drain->TakeWords();
    // The stop's echo and the Close records are not a cycle's; they are few words.
    RunResult r{};
    r.offMedian = static_cast<double>(Percentile(offTimes, 0.5));
    r.offP99 = static_cast<double>(Percentile(offTimes, 0.99));
    r.onMedian = static_cast<double>(Percentile(onTimes, 0.5));
    r.onP99 = static_cast<double>(Percentile(onTimes, 0.99));
    std::vector<int64_t> diffs;
    for (double d : differences) {
        diffs.push_back(static_cast<int64_t>(d));
    }
    r.added = static_cast<double>(Percentile(diffs, 0.5));
    r.bytesPerCycle =
        onCycles > 0 ? 4.0 * static_cast<double>(words) / static_cast<double>(onCycles) : 0;
    r.drainShare = drain->CpuShare();
    r.lost = drain->Lost();
    off.reset();
    on.reset();
    drain.reset();
    RtStandInRemoveNamespace(offNs.c_str());
    RtStandInRemoveNamespace(onNs.c_str());
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            const std::string prefix = std::string(name) + "=";
            return arg.rfind(prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
        };
        const char* v = nullptr;
        if ((v = value("--cycles")) != nullptr) {
            o.cycles = std::atol(v);
        } else if ((v = value("--batch")) != nullptr) {
            o.batch = std::atol(v);
        } else if ((v = value("--runs")) != nullptr) {
            o.runs = std::atoi(v);
        } else if ((v = value("--csv")) != nullptr) {
            o.csv = v;
        } else if ((v = value("--cpus")) != nullptr) {
            if (std::strcmp(v, "none") == 0) {
                o.cpus[0] = o.cpus[1] = o.cpus[2] = -1;
            } else if (std::sscanf(v, "%d,%d,%d", &o.cpus[0], &o.cpus[1], &o.cpus[2]) != 3) {
                std::fprintf(stderr, "journal_bench: --cpus=C,P,D or none\n");
                return 2;
            }
        } else {
            std::fprintf(stderr,
                         "usage: journal_bench [--cycles=N] [--batch=B] [--runs=R] "
                         "[--cpus=C,P,D|none] [--csv=FILE]\n");
            return 2;
        }
    }
    if (o.cycles <= 0 || o.batch <= 0 || o.runs <= 0) {
        std::fprintf(stderr, "journal_bench: counts must be positive\n");
        return 2;
    }
    FILE* csv = o.csv.empty() ? nullptr : std::fopen(o.csv.c_str(), "w");
    if (csv != nullptr) {
        std::fprintf(csv,
                     "run,off_median_us,off_p99_us,on_median_us,on_p99_us,added_median_us,"
                     "bytes_per_cycle,drain_cpu_share,lost_records\n");
    }
    std::printf("journal: the demo's cycle, %ld cycles per link and run, batches of %ld\n",
                o.cycles, o.batch);
    std::printf("%4s %12s %12s %12s %12s %10s %10s %8s %6s\n", "run", "off median", "off p99",
                "on median", "on p99", "added", "B/cycle", "drain", "lost");
    for (int run = 0; run < o.runs; ++run) {
        const RunResult r = OneRun(o, run);
        std::printf("%4d %9.2f us %9.2f us %9.2f us %9.2f us %+7.2f us %10.1f %7.1f%% %6u\n", run,
                    r.offMedian / 1e3, r.offP99 / 1e3, r.onMedian / 1e3, r.onP99 / 1e3,
                    r.added / 1e3, r.bytesPerCycle, 100 * r.drainShare, r.lost);
        if (csv != nullptr) {
            std::fprintf(csv, "%d,%.3f,%.3f,%.3f,%.3f,%.3f,%.1f,%.4f,%u\n", run, r.offMedian / 1e3,
                         r.offP99 / 1e3, r.onMedian / 1e3, r.onP99 / 1e3, r.added / 1e3,
                         r.bytesPerCycle, r.drainShare, r.lost);
        }
    }
    if (csv != nullptr) {
        std::fclose(csv);
    }
    return 0;
}
