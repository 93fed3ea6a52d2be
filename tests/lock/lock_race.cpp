// Processes racing for the lock file of one device, through the shipped
// library's own fhs_lock and fhs_unlock (dlopen), and optionally Debian's cu
// racing them for the same device.
//
//   lock_race LIBRARY [--seconds S] [--racers N] [--kill-ms K] [--cu]
//
// Each racer loops: lock, check that the lock file names it, hold for a
// moment, unlock. It records the interval it held the lock, read from
// CLOCK_MONOTONIC after the lock was taken and before it was given back, in a
// shared file opened O_APPEND. Every K ms the parent SIGKILLs a racer while it
// holds the lock (and starts a new one), which leaves a stale lock for the
// others to clear. With --cu, a further process starts cu on the device again
// and again; while cu says it is connected, its interval is recorded the same
// way, and now and then it is SIGKILLed too, leaving cu's stale lock.
//
// Afterwards: no two intervals may overlap, every lock file a holder saw must
// have named that holder, every kill must be followed by a new holder, and
// /var/lock must be empty. Exit 0 when all holds, 1 otherwise, 77 when cu
// cannot run here. Run it inside tests/harness/in-namespace only: it makes
// /dev/ttyRACE0 and uses /var/lock.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "lock_dir.h"

namespace {

const char DEVICE[] = "/dev/ttyRACE0";
const char LOCK_FILE[] = "/var/lock/LCK..ttyRACE0";
constexpr int MAX_RACERS = 64;

using lock_function = int (*)(const char*, int);
using unlock_function = void (*)(const char*, int);
lock_function fhs_lock;
unlock_function fhs_unlock;

enum SlotState : int { IDLE, HOLDING, KILLING };

struct Slot {
    std::atomic<int> state;
    std::atomic<pid_t> pid;
};

// Shared by the parent and every child (MAP_SHARED).
struct Shared {
    std::atomic<bool> stop_racers;
    std::atomic<bool> stop_cu;
    Slot slots[MAX_RACERS];
};
Shared* shared;

struct Options {
    const char* library = nullptr;
    double seconds = 10;
    int racers = 4;
    int kill_ms = 200;
    bool cu = false;
};

long long now_ns()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void sleep_us(long us)
{
    struct timespec t = {us / 1000000, (us % 1000000) * 1000};
    nanosleep(&t, nullptr);
}

// The pid a lock file names, or 0.
long lock_owner()
{
    char text[64] = {};
    int fd = open(LOCK_FILE, O_RDONLY);
    if (fd < 0)
        return 0;
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    return got > 0 ? std::strtol(text, nullptr, 10) : 0;
}

// One line per write: O_APPEND keeps lines of several processes whole.
void append_line(int fd, const std::string& line)
{
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::abort();
}

std::string interval_line(char kind, pid_t pid, long long t0, long long t1)
{
    char text[96];
    std::snprintf(text, sizeof text, "%c %d %lld %lld\n", kind, static_cast<int>(pid), t0, t1);
    return text;
}

[[noreturn]] void racer(int slot_index, int log_fd)
{
    Slot& slot = shared->slots[slot_index];
    pid_t self = getpid();
    std::minstd_rand random(static_cast<unsigned>(self));
    while (!shared->stop_racers) {
        if (fhs_lock(DEVICE, self) != 0) {
            sleep_us(random() % 100);
            continue;
        }
        long long t0 = now_ns();
        long owner = lock_owner();
        slot.state = HOLDING;
        sleep_us(50 + random() % 450);
        long long t1 = now_ns();
        int holding = HOLDING;
        if (!slot.state.compare_exchange_strong(holding, IDLE))
            for (;;)
                pause();  // the parent is killing this holder
        fhs_unlock(DEVICE, self);
        append_line(log_fd, interval_line('H', self, t0, t1));
        if (owner != self)
            append_line(log_fd, "BAD racer " + std::to_string(self) + " held a lock naming " +
                                    std::to_string(owner) + "\n");
    }
    _exit(0);
}

// Library messages (stale-lock warnings above all) go to one file, counted later.
pid_t start_racer(int slot_index, int log_fd, int messages_fd)
{
    shared->slots[slot_index].state = IDLE;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(messages_fd, 2);
        racer(slot_index, log_fd);
    }
    shared->slots[slot_index].pid = pid;
    return pid;
}

// Reads cu's terminal until `marker` shows or cu ends or time runs out.
bool wait_for_output(int fd, const char* marker, int timeout_ms, std::string* seen)
{
    long long give_up = now_ns() + timeout_ms * 1000000LL;
    while (seen->find(marker) == std::string::npos) {
        long long left_ms = (give_up - now_ns()) / 1000000;
        if (left_ms <= 0)
            return false;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left_ms)) <= 0)
            return false;
        char buffer[512];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        seen->append(buffer, static_cast<size_t>(got));
    }
    return true;
}

void reap(pid_t pid, int grace_ms)
{
    if (pid <= 0)
        return;  // kill(-1) or kill(0) would reach far more than one child
    for (int waited = 0; waited < grace_ms; ++waited) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        sleep_us(1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

struct CuOutcome {
    bool connected = false;
    bool killed = false;
};

// One cu session on the device: connected (and then quit with "~." or
// killed), or refused because the line is locked.
CuOutcome cu_session(int log_fd, std::minstd_rand& random, bool may_kill)
{
    CuOutcome outcome;
    int terminal;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0)
        return outcome;  // no pty or no process now: no session this time
    if (pid == 0) {
        execlp("cu", "cu", "-l", DEVICE, "-s", "9600", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    if (wait_for_output(terminal, "Connected.", 3000, &seen)) {
        outcome.connected = true;
        long long t0 = now_ns();
        long owner = lock_owner();
        sleep_us(2000 + random() % 8000);
        long long t1 = now_ns();
        append_line(log_fd, interval_line('C', pid, t0, t1));
        if (owner != pid)
            append_line(log_fd, "BAD cu " + std::to_string(pid) + " held a lock naming " + std::to_string(owner) + "\n");
        if (may_kill && random() % 4 == 0) {
            kill(pid, SIGKILL);  // leaves cu's lock behind, stale
            outcome.killed = true;
        } else {
            const char quit[] = "\r~.";
            if (write(terminal, quit, sizeof quit - 1) < 0)
                kill(pid, SIGKILL);
        }
    }
    reap(pid, 3000);
    close(terminal);
    return outcome;
}

// Runs cu sessions until told to stop; the last one is never killed, so no
// stale lock of cu outlives the racers that would clear it.
[[noreturn]] void cu_driver(int log_fd, int report_fd)
{
    std::minstd_rand random(static_cast<unsigned>(getpid()));
    long sessions = 0, connected = 0, killed = 0;
    while (!shared->stop_cu) {
        CuOutcome outcome = cu_session(log_fd, random, true);
        ++sessions;
        connected += outcome.connected;
        if (outcome.killed) {
            ++killed;
            append_line(log_fd, "K " + std::to_string(now_ns()) + "\n");
        }
        sleep_us(random() % 20000);
    }
    append_line(report_fd, "cu " + std::to_string(sessions) + " " + std::to_string(connected) + " " +
                               std::to_string(killed) + "\n");
    _exit(0);
}

// cu must be able to take a free line here at all (it drops to the uucp
// user, which needs a /var/lock it can write, as Debian's is).
bool cu_works()
{
    int log_fd = open("/dev/null", O_WRONLY);
    std::minstd_rand random(1);
    CuOutcome outcome = cu_session(log_fd, random, false);
    close(log_fd);
    return outcome.connected;
}

struct Record {
    char kind;
    long pid;
    long long t0, t1;
};

struct Figures {
    std::vector<Record> holds;
    std::vector<long long> kills;
    std::vector<std::string> bad;
};

Figures read_log(const std::string& path)
{
    Figures figures;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "H" || kind == "C") {
            Record r{kind[0], 0, 0, 0};
            fields >> r.pid >> r.t0 >> r.t1;
            figures.holds.push_back(r);
        } else if (kind == "K") {
            long long t;
            fields >> t;
            figures.kills.push_back(t);
        } else {
            figures.bad.push_back(line);
        }
    }
    return figures;
}

int overlaps(std::vector<Record> holds, std::string* first)
{
    std::sort(holds.begin(), holds.end(), [](const Record& a, const Record& b) { return a.t0 < b.t0; });
    int count = 0;
    const Record* latest = nullptr;
    for (const Record& r : holds) {
        if (latest && r.t0 < latest->t1) {
            if (count++ == 0)
                *first = std::string(1, latest->kind) + " " + std::to_string(latest->pid) + " and " +
                         std::string(1, r.kind) + " " + std::to_string(r.pid);
        }
        if (!latest || r.t1 > latest->t1)
            latest = &r;
    }
    return count;
}

// The longest time from a kill to the next holder's lock, -1 when a kill
// was never followed by one.
double longest_takeover_ms(const Figures& figures)
{
    double longest = 0;
    for (long long killed : figures.kills) {
        long long next = -1;
        for (const Record& r : figures.holds)
            if (r.t0 > killed && (next < 0 || r.t0 < next))
                next = r.t0;
        if (next < 0)
            return -1;
        longest = std::max(longest, (next - killed) / 1e6);
    }
    return longest;
}

// How many lines of the file are the one-line text (its newline included).
int count_lines(const std::string& path, const std::string& text)
{
    std::ifstream in(path);
    std::string line;
    int count = 0;
    while (std::getline(in, line))
        count += line + "\n" == text;
    return count;
}

Options parse(int argc, char** argv)
{
    Options o;
    if (argc < 2) {
        std::fprintf(stderr, "usage: lock_race LIBRARY [--seconds S] [--racers N] [--kill-ms K] [--cu]\n");
        std::exit(2);
    }
    o.library = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--cu")
            o.cu = true;
        else if (a == "--seconds" && i + 1 < argc)
            o.seconds = std::atof(argv[++i]);
        else if (a == "--racers" && i + 1 < argc)
            o.racers = std::min(MAX_RACERS, std::atoi(argv[++i]));
        else if (a == "--kill-ms" && i + 1 < argc)
            o.kill_ms = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "lock_race: unknown option %s\n", a.c_str());
            std::exit(2);
        }
    }
    return o;
}

void load_library(const char* path)
{
    void* library = dlopen(path, RTLD_NOW);
    if (!library) {
        std::fprintf(stderr, "lock_race: %s\n", dlerror());
        std::exit(2);
    }
    fhs_lock = reinterpret_cast<lock_function>(dlsym(library, "fhs_lock"));
    fhs_unlock = reinterpret_cast<unlock_function>(dlsym(library, "fhs_unlock"));
    if (!fhs_lock || !fhs_unlock) {
        std::fprintf(stderr, "lock_race: the library exports no fhs_lock/fhs_unlock\n");
        std::exit(2);
    }
}

// The device: a pty slave under a name of the test's private /dev.
int make_device()
{
    int master, slave;
    char name[64];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0 || symlink(name, DEVICE) != 0) {
        std::perror("lock_race: cannot make the device");
        std::exit(2);
    }
    fchmod(slave, 0666);  // cu opens it as the uucp user
    close(slave);
    return master;
}

// Kills one racer that holds the lock now, and starts another in its slot.
bool kill_a_holder(const Options& o, std::minstd_rand& random, int log_fd, int messages_fd)
{
    int first = static_cast<int>(random() % o.racers);
    for (int k = 0; k < o.racers; ++k) {
        int i = (first + k) % o.racers;
        int holding = HOLDING;
        if (!shared->slots[i].state.compare_exchange_strong(holding, KILLING))
            continue;
        pid_t victim = shared->slots[i].pid;
        if (victim <= 0)
            continue;  // its fork failed; kill(-1) would reach every process
        kill(victim, SIGKILL);
        waitpid(victim, nullptr, 0);
        append_line(log_fd, "K " + std::to_string(now_ns()) + "\n");
        start_racer(i, log_fd, messages_fd);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o = parse(argc, argv);
    load_library(o.library);
    signal(SIGPIPE, SIG_IGN);
    // cu drops to the uucp user; Debian's /var/lock is world-writable and sticky.
    if (o.cu)
        chmod("/var/lock", 01777);
    int master = make_device();
    if (o.cu && !cu_works()) {
        std::printf("cu cannot take a free line here (no uucp user that can write /var/lock?): skipped\n");
        unlink(DEVICE);
        return 77;
    }

    char dir_template[] = "/tmp/velk-lock-race.XXXXXX";
    std::string dir = mkdtemp(dir_template);
    std::string log_path = dir + "/intervals", messages_path = dir + "/messages", report_path = dir + "/report";
    int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int messages_fd = open(messages_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int report_fd = open(report_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);

    shared = static_cast<Shared*>(mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (shared) Shared();
    for (int i = 0; i < o.racers; ++i)
        start_racer(i, log_fd, messages_fd);
    pid_t cu_pid = 0;
    if (o.cu) {
        cu_pid = fork();
        if (cu_pid == 0)
            cu_driver(log_fd, report_fd);
    }

    std::minstd_rand random(12345);
    long long deadline = now_ns() + static_cast<long long>(o.seconds * 1e9);
    long long next_kill = now_ns() + o.kill_ms * 1000000LL;
    int kills = 0;
    while (now_ns() < deadline) {
        sleep_us(1000);
        if (o.kill_ms > 0 && now_ns() >= next_kill && kill_a_holder(o, random, log_fd, messages_fd)) {
            ++kills;
            next_kill = now_ns() + o.kill_ms * 1000000LL;
        }
    }
    // cu first, so that the racers still clear a stale lock it may leave.
    shared->stop_cu = true;
    if (cu_pid)
        waitpid(cu_pid, nullptr, 0);
    sleep_us(50000);
    shared->stop_racers = true;
    for (int i = 0; i < o.racers; ++i)
        waitpid(shared->slots[i].pid, nullptr, 0);
    close(master);
    unlink(DEVICE);

    Figures figures = read_log(log_path);
    std::string first_overlap;
    int overlap_count = overlaps(figures.holds, &first_overlap);
    long cu_holds = std::count_if(figures.holds.begin(), figures.holds.end(), [](const Record& r) { return r.kind == 'C'; });
    double takeover = longest_takeover_ms(figures);
    int stale_removed = count_lines(messages_path, expected_text("stale_lock_removed", {{"path", LOCK_FILE}}));
    int refusals = count_lines(messages_path,
                               expected_text("lock_create_failed", {{"path", LOCK_FILE}, {"error", std::strerror(EEXIST)}}));
    std::vector<std::string> left = lock_dir_entries();
    std::ifstream report(report_path);
    std::string cu_report;
    std::getline(report, cu_report);

    std::printf("lock race: %.1f s, %d racers, %zu holds (%ld by cu), %d refused creates, %d overlaps\n", o.seconds,
                o.racers, figures.holds.size(), cu_holds, refusals, overlap_count);
    std::printf("kills while holding: %zu (%d of them racers), stale locks removed: %d, longest kill-to-next-holder: %.2f ms\n",
                figures.kills.size(), kills, stale_removed, takeover);
    bool ok = true;
    if (o.cu && cu_report.rfind("cu ", 0) == 0) {
        std::printf("cu sessions, connected, killed: %s\n", cu_report.substr(3).c_str());
    } else if (o.cu) {
        std::printf("FAIL: the cu driver ended without its report\n");
        ok = false;
    }
    if (overlap_count) {
        std::printf("FAIL: %d overlapping holds, the first: %s\n", overlap_count, first_overlap.c_str());
        ok = false;
    }
    for (const std::string& line : figures.bad) {
        std::printf("FAIL: %s\n", line.c_str());
        ok = false;
    }
    if (takeover < 0) {
        std::printf("FAIL: a holder killed with SIGKILL left a lock that nobody took over\n");
        ok = false;
    }
    if (!left.empty()) {
        std::printf("FAIL: left in /var/lock: %s\n", left.front().c_str());
        ok = false;
    }
    if (figures.holds.empty() || (o.cu && cu_holds == 0)) {
        std::printf("FAIL: no holds recorded\n");
        ok = false;
    }
    std::string rm = "rm -rf " + dir;
    if (ok && std::system(rm.c_str()) != 0)
        std::printf("could not remove %s\n", dir.c_str());
    else if (!ok)
        std::printf("records kept in %s\n", dir.c_str());
    return ok ? 0 : 1;
}
