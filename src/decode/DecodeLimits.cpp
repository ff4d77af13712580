#include "decode/DecodeLimits.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace gw {

namespace {

#if defined(__x86_64__)
// A filter that refuses, whatever the path: files opened for writing or created, names made,
// changed or removed, sockets of any family but a local one, and the interfaces that would get
// around a look at the flags (openat2's flags are in memory; io_uring has its own openat).
bool installSeccompFilter() {
    constexpr uint32_t kWriteFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
    constexpr uint32_t kRefuseFile = SECCOMP_RET_ERRNO | EACCES;
    constexpr uint32_t kRefuseSocket = SECCOMP_RET_ERRNO | EAFNOSUPPORT;
    constexpr uint32_t kNoSuchCall = SECCOMP_RET_ERRNO | ENOSYS;
#define GW_SYSCALL(nr, action) BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (nr), 0, 1), BPF_STMT(BPF_RET | BPF_K, (action))
#define GW_ARG(n) (offsetof(seccomp_data, args) + (n) * sizeof(uint64_t))
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1),  // the x32 calls
        BPF_STMT(BPF_RET | BPF_K, kNoSuchCall),
        // open(path, flags): flags in the second argument; openat(dir, path, flags) the third.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, GW_ARG(1)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kWriteFlags, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, kRefuseFile),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, GW_ARG(2)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kWriteFlags, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, kRefuseFile),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // socket(family, ...) and socketpair(family, ...): local sockets only.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socketpair, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, GW_ARG(0)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, kRefuseSocket),
        GW_SYSCALL(__NR_openat2, kNoSuchCall),
        GW_SYSCALL(__NR_io_uring_setup, kNoSuchCall),
        GW_SYSCALL(__NR_creat, kRefuseFile),
        GW_SYSCALL(__NR_unlink, kRefuseFile),
        GW_SYSCALL(__NR_unlinkat, kRefuseFile),
        GW_SYSCALL(__NR_rename, kRefuseFile),
        GW_SYSCALL(__NR_renameat, kRefuseFile),
        GW_SYSCALL(__NR_renameat2, kRefuseFile),
        GW_SYSCALL(__NR_mkdir, kRefuseFile),
        GW_SYSCALL(__NR_mkdirat, kRefuseFile),
        GW_SYSCALL(__NR_rmdir, kRefuseFile),
        GW_SYSCALL(__NR_link, kRefuseFile),
        GW_SYSCALL(__NR_linkat, kRefuseFile),
        GW_SYSCALL(__NR_symlink, kRefuseFile),
        GW_SYSCALL(__NR_symlinkat, kRefuseFile),
        GW_SYSCALL(__NR_mknod, kRefuseFile),
        GW_SYSCALL(__NR_mknodat, kRefuseFile),
        GW_SYSCALL(__NR_truncate, kRefuseFile),
        GW_SYSCALL(__NR_chmod, kRefuseFile),
        GW_SYSCALL(__NR_fchmodat, kRefuseFile),
        GW_SYSCALL(__NR_chown, kRefuseFile),
        GW_SYSCALL(__NR_lchown, kRefuseFile),
        GW_SYSCALL(__NR_fchownat, kRefuseFile),
        GW_SYSCALL(__NR_utimensat, kRefuseFile),
        GW_SYSCALL(__NR_utimes, kRefuseFile),
        GW_SYSCALL(__NR_setxattr, kRefuseFile),
        GW_SYSCALL(__NR_lsetxattr, kRefuseFile),
        GW_SYSCALL(__NR_removexattr, kRefuseFile),
        GW_SYSCALL(__NR_lremovexattr, kRefuseFile),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
#undef GW_SYSCALL
#undef GW_ARG
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}
#else
bool installSeccompFilter() { return true; }  // Landlock alone
#endif

// No file written anywhere, and no TCP, where the kernel has Landlock. The later rights are
// spelled out: the system's headers may be older than its kernel.
bool installLandlock() {
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return false;
    struct {
        uint64_t handledAccessFs;
        uint64_t handledAccessNet;
    } attr{};
    constexpr uint64_t kRefer = 1ull << 13, kTruncate = 1ull << 14;   // ABI 2, 3
    constexpr uint64_t kBindTCP = 1ull << 0, kConnectTCP = 1ull << 1;  // ABI 4
    attr.handledAccessFs = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                           LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
                           LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                           LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    size_t size = sizeof(uint64_t);
    if (abi >= 2) attr.handledAccessFs |= kRefer;
    if (abi >= 3) attr.handledAccessFs |= kTruncate;
    if (abi >= 4) {
        attr.handledAccessNet = kBindTCP | kConnectTCP;
        size = sizeof attr;
    }
    const long fd = syscall(SYS_landlock_create_ruleset, &attr, size, 0);
    if (fd < 0) return false;
    const bool restricted = syscall(SYS_landlock_restrict_self, int(fd), 0) == 0;
    close(int(fd));
    return restricted;
}

}  // namespace

bool enterDecodeSandbox(std::string* why) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        if (why) *why = "no new privileges cannot be set";
        return false;
    }
    const bool landlock = installLandlock();  // optional: the filter below refuses the same
    if (!installSeccompFilter()) {
        if (why) *why = "the system call filter cannot be installed";
        return false;
    }
    if (why) *why = landlock ? "" : "without Landlock";
    return true;
}

void limitDecodeWorkerResources([[maybe_unused]] size_t memoryBytes) {
    // What the program blocked or ignored is not the worker's: its time limit is a signal.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGXCPU, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
#if !defined(__SANITIZE_ADDRESS__)
    // The address space as the kernel's own backstop behind the program's watch of the
    // resident memory: thread stacks and allocator arenas reserve more than they use.
    // (AddressSanitizer reserves terabytes: there the watch alone holds.)
    if (memoryBytes > 0) {
        const rlim_t room = rlim_t(memoryBytes) + (rlim_t(4) << 30);
        rlimit as{room, room};
        setrlimit(RLIMIT_AS, &as);
    }
#endif
}

CpuBudget::CpuBudget() {
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGXCPU;
    armed_ = timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &timer_) == 0;
}

void CpuBudget::start(double seconds) {
    if (!(seconds > 0)) seconds = 1e-3;
    if (armed_) {
        itimerspec limit{};
        limit.it_value.tv_sec = time_t(seconds);
        limit.it_value.tv_nsec = long((seconds - std::floor(seconds)) * 1e9);
        if (limit.it_value.tv_sec == 0 && limit.it_value.tv_nsec == 0) limit.it_value.tv_nsec = 1;
        timer_settime(timer_, 0, &limit, nullptr);
    }
    // The kernel's own limit behind it, in whole seconds of the process's total.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    rlimit limit{};
    getrlimit(RLIMIT_CPU, &limit);
    const double used = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, rlim_t(std::ceil(used + seconds)) + 1);
    setrlimit(RLIMIT_CPU, &limit);
}

void CpuBudget::stop() {
    if (armed_) {
        itimerspec off{};
        timer_settime(timer_, 0, &off, nullptr);
    }
}

}  // namespace gw
