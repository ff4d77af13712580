#pragma once
// A stack sampler of one thread while it stalls: a watcher thread looks at the thread's
// heartbeat every millisecond, and while the last beat is older than the threshold it
// interrupts the thread every few milliseconds with a signal whose handler records the
// thread's stack. Each sample is tagged with the beat the stall began after, so the stalls
// can be told apart when the heartbeat reports them. Names are looked up at the end:
// exported names through the dynamic linker, the rest through addr2line on the file.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace gw::bench {

class StallSampler {
public:
    static constexpr int kDepth = 64;
    static constexpr int kMaxSamples = 8192;

    // Samples the calling thread while its heartbeat is older than threshold.
    explicit StallSampler(std::chrono::milliseconds threshold = std::chrono::milliseconds(20),
                          std::chrono::milliseconds interval = std::chrono::milliseconds(3))
        : threshold_(threshold), interval_(interval), tid_(pid_t(::syscall(SYS_gettid))) {
        instance() = this;
        void* warm[4];
        backtrace(warm, 4);  // loads the unwinder now, not inside the handler
        struct sigaction action {};
        action.sa_handler = &StallSampler::onSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber(), &action, &previous_);
        beat();
        watcher_ = std::thread([this] { watch(); });
    }

    ~StallSampler() {
        stop();
        sigaction(signalNumber(), &previous_, nullptr);
        instance() = nullptr;
    }

    void stop() {
        if (!watcher_.joinable()) return;
        running_.store(false);
        watcher_.join();
    }

    // Called by the watched thread at every beat of its loop.
    void beat() { lastBeatNs_.store(nowNs(), std::memory_order_relaxed); }
    int64_t lastBeatNs() const { return lastBeatNs_.load(std::memory_order_relaxed); }
    static int64_t nowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // The samples of the stall that began after the beat at beatNs (the caller's record), as
    // inclusive counts per function: how many samples had the function anywhere on the stack.
    void printStall(int64_t beatNs, int top = 28) {
        std::vector<const Sample*> stall;
        const int n = std::min(count_.load(), kMaxSamples);
        for (int i = 0; i < n; ++i)
            if (std::llabs(samples_[i].stallBeatNs - beatNs) < 2'000'000) stall.push_back(&samples_[i]);
        std::printf("  %zu samples\n", stall.size());
        if (stall.empty()) return;
        std::map<std::string, int> inclusive;
        std::map<std::string, int> leaves;
        for (const Sample* s : stall) {
            std::vector<std::string> seen;
            // Frame 0 is the handler, 1 the signal trampoline.
            for (int f = 2; f < s->depth; ++f) {
                const std::string name = symbol(s->frames[f]);
                if (f == 2) ++leaves[name];
                if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
                seen.push_back(name);
                ++inclusive[name];
            }
        }
        auto print = [&](const char* title, const std::map<std::string, int>& counts) {
            std::vector<std::pair<int, std::string>> sorted;
            for (const auto& [name, c] : counts) sorted.emplace_back(c, name);
            std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            std::printf("  %s:\n", title);
            for (int i = 0; i < int(sorted.size()) && i < top; ++i)
                std::printf("    %4d  %.160s\n", sorted[size_t(i)].first, sorted[size_t(i)].second.c_str());
        };
        print("leaf functions", leaves);
        print("functions on the stack (inclusive)", inclusive);
        // Every sample's whole stack too, for a wait whose cause sits deeper than the counts show.
        if (const char* all = std::getenv("GW_STALL_STACKS"); all && *all == '1') {
            for (const Sample* s : stall) {
                std::printf("  sample:\n");
                for (int f = 2; f < s->depth; ++f) std::printf("    %.160s\n", symbol(s->frames[f]).c_str());
            }
        }
    }

private:
    struct Sample {
        int64_t stallBeatNs;
        int depth;
        void* frames[kDepth];
    };

    static int signalNumber() { return SIGRTMIN + 3; }
    static StallSampler*& instance() {
        static StallSampler* current = nullptr;
        return current;
    }

    static void onSignal(int) {
        StallSampler* self = instance();
        if (!self) return;
        const int i = self->count_.fetch_add(1);
        if (i >= kMaxSamples) return;
        Sample& s = self->samples_[i];
        s.stallBeatNs = self->lastBeatNs_.load(std::memory_order_relaxed);
        s.depth = backtrace(s.frames, kDepth);
    }

    void watch() {
        const int64_t threshold = std::chrono::duration_cast<std::chrono::nanoseconds>(threshold_).count();
        while (running_.load()) {
            const int64_t age = nowNs() - lastBeatNs_.load(std::memory_order_relaxed);
            if (age > threshold) {
                ::syscall(SYS_tgkill, ::getpid(), tid_, signalNumber());
                std::this_thread::sleep_for(interval_);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    std::string symbol(void* address) {
        auto it = names_.find(address);
        if (it != names_.end()) return it->second;
        // A return address: the call lies just before it.
        void* lookup = static_cast<char*>(address) - 1;
        std::string name;
        Dl_info info{};
        if (dladdr(lookup, &info) && info.dli_sname) {
            int status = 0;
            char* plain = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
            name = status == 0 && plain ? plain : info.dli_sname;
            std::free(plain);
        } else if (info.dli_fname && info.dli_fbase) {
            char command[1024];
            std::snprintf(command, sizeof command, "addr2line -f -C -e '%s' 0x%lx 2>/dev/null", info.dli_fname,
                          static_cast<unsigned long>(static_cast<char*>(lookup) - static_cast<char*>(info.dli_fbase)));
            if (std::FILE* pipe = popen(command, "r")) {
                char line[4096] = {};
                if (std::fgets(line, sizeof line, pipe)) {
                    name = line;
                    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
                }
                pclose(pipe);
            }
            if (name.empty() || name == "??") {
                const char* base = std::strrchr(info.dli_fname, '/');
                name = std::string(base ? base + 1 : info.dli_fname) + "+?";
            }
        } else {
            name = "?";
        }
        names_[address] = name;
        return name;
    }

    const std::chrono::milliseconds threshold_, interval_;
    const pid_t tid_;
    struct sigaction previous_ {};
    std::atomic<bool> running_{true};
    std::atomic<int64_t> lastBeatNs_{0};
    std::atomic<int> count_{0};
    Sample samples_[kMaxSamples];
    std::map<void*, std::string> names_;
    std::thread watcher_;
};

}  // namespace gw::bench
