/*
 * Turns a fatal signal into a report file, using only memory set aside beforehand.
 * CrashHandler::install() copies the folder, version and UTC offset into globals before it
 * registers onSignal(), since the handler reads them. On a crash the first thread to claim
 * g_writer runs writeReport(), which names the file from the local time and streams text through
 * Out; restoreAndRaise() then hands the signal to its default action. setFullDump() works apart
 * from this, through the core size limit, before or after install().
 */
#include "crashhandler.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// signalName() needs a case for each entry here, or the report shows "?".
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;

char g_directory[PATH_MAX];
char g_version[256];
long g_utcOffset = 0;
std::atomic<bool> g_installed{false};
std::atomic<bool> g_fullDump{false};
// Thread id of the thread writing a report, 0 while none is.
std::atomic<long> g_writer{0};
// Must hold the handler's deepest calls: writeReport() keeps a PATH_MAX path, 64 frame pointers
// and Out's 512 bytes on the stack, and copyMemoryMap() adds 1024.
alignas(16) char g_alternateStack[64 * 1024];

// A lock inside the atomic could be held by the very thread the signal interrupted, and the
// handler would then wait forever.
static_assert(std::atomic<long>::is_always_lock_free, "the handler needs a lock-free atomic");

// A tiny buffered writer on a file descriptor; no allocation, no locale, no stdio.
class Out
{
public:
    explicit Out(int fd) : m_fd(fd) {}
    ~Out() { flush(); }

    void put(const char *text) { putn(text, std::strlen(text)); }
    void putn(const char *text, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            if (m_size == sizeof m_buffer)
                flush();
            m_buffer[m_size++] = text[i];
        }
    }
    // Digits are collected lowest first and printed in reverse. The width counts digits without
    // the sign: 7 with width 2 gives 07, -7 gives -07. It must not exceed 24, the size of the
    // digit buffer.
    void dec(long long value, int width = 0)
    {
        char digits[24];
        int n = 0;
        const bool negative = value < 0;
        // Negating as unsigned keeps the smallest long long from overflowing.
        unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        while (n < width)
            digits[n++] = '0';
        if (negative)
            putn("-", 1);
        while (n)
            putn(&digits[--n], 1);
    }
    void hex(uintptr_t value)
    {
        char digits[2 + 2 * sizeof value];
        digits[0] = '0';
        digits[1] = 'x';
        for (size_t i = 0; i < 2 * sizeof value; ++i)
            digits[2 + i] = "0123456789abcdef"[(value >> (4 * (2 * sizeof value - 1 - i))) & 0xf];
        putn(digits, sizeof digits);
    }
    void flush()
    {
        // write() may take fewer bytes than asked, so the loop goes on from where it stopped; an
        // error other than EINTR drops the rest rather than retrying forever.
        size_t done = 0;
        while (done < m_size) {
            const ssize_t n = ::write(m_fd, m_buffer + done, m_size - done);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                break;
            }
            done += size_t(n);
        }
        m_size = 0;
    }

private:
    int m_fd;
    char m_buffer[512];
    size_t m_size = 0;
};

struct Civil {
    long long year;
    int month, day, hour, minute, second;
};

// Unix seconds to the civil date and time (proleptic Gregorian), by arithmetic only.
Civil civilFrom(long long seconds)
{
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division rounds toward zero, so times before 1970 need a step down: -1 gives day 0 and rest
    // -1, corrected to day -1 and 86399, that is 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days are recounted from 1 March of year 0, which puts the leap day at the end of a year, and
    // split into 400-year eras of 146097 days. Day 0 gives z 719468, era 4, doe 135080, yoe 369,
    // doy 306 and mp 10, so day 1, month 1 and, as January belongs to the next civil year, 369 +
    // 1600 + 1 = 1970.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2), month, day, int(rest / 3600), int(rest / 60 % 60), int(rest % 60)};
}

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "?";
    }
}

// Builds "<dir>/crash-hhmm-ddMMyyyy.dmp" into path.
void reportPath(char *path, size_t size, const Civil &t)
{
    // The name takes 24 characters and a terminator, within the 32 bytes install() sets aside:
    // 09:05 on 3 July 2025 gives /crash-0905-03072025.dmp.
    char name[64];
    char *p = name;
    auto two = [&p](int v) {
        *p++ = char('0' + v / 10 % 10);
        *p++ = char('0' + v % 10);
    };
    std::memcpy(p, "/crash-", 7);
    p += 7;
    two(t.hour);
    two(t.minute);
    *p++ = '-';
    two(t.day);
    two(t.month);
    long long year = t.year;
    char digits[4];
    for (int i = 3; i >= 0; --i) {
        digits[i] = char('0' + year % 10);
        year /= 10;
    }
    std::memcpy(p, digits, 4);
    p += 4;
    std::memcpy(p, ".dmp", 5);
    const size_t dirLength = std::strlen(g_directory);
    const size_t nameLength = std::strlen(name);
    // The empty path tells writeReport() to give up; a cut-off one could name another file.
    if (dirLength + nameLength + 1 > size) {
        path[0] = '\0';
        return;
    }
    std::memcpy(path, g_directory, dirLength);
    std::memcpy(path + dirLength, name, nameLength + 1);
}

void copyMemoryMap(Out &out)
{
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    char chunk[1024];
    for (;;) {
        const ssize_t n = ::read(maps, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.putn(chunk, size_t(n));
    }
    ::close(maps);
}

void writeReport(int sig, const siginfo_t *info, long thread)
{
    // With the offset added first, civilFrom() yields local time without localtime(), which may
    // take locks.
    const long long now = static_cast<long long>(::time(nullptr)) + g_utcOffset;
    const Civil t = civilFrom(now);
    char path[PATH_MAX];
    reportPath(path, sizeof path, t);
    if (!path[0])
        return;
    // A later crash in the same minute replaces the earlier report, and O_NOFOLLOW makes the open
    // fail if the name is a symbolic link.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    ::fchmod(fd, 0600); // a report of the same minute may already exist with other rights
    {
        // The inner block ends Out, and with it the last flush, before the descriptor is closed.
        Out out(fd);
        out.put("Vantaro crash report\nsignal: ");
        out.dec(sig);
        out.put(" ");
        out.put(signalName(sig));
        out.put("\ncode: ");
        out.dec(info ? info->si_code : 0);
        out.put("\naddress: ");
        out.hex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
        out.put("\npid: ");
        out.dec(::getpid());
        out.put("\nthread: ");
        out.dec(thread);
        out.put("\ntime: ");
        out.dec(t.year, 4);
        out.put("-");
        out.dec(t.month, 2);
        out.put("-");
        out.dec(t.day, 2);
        out.put(" ");
        out.dec(t.hour, 2);
        out.put(":");
        out.dec(t.minute, 2);
        out.put(":");
        out.dec(t.second, 2);
        out.put(" (UTC offset ");
        out.dec(g_utcOffset);
        out.put(" s)\nversion: ");
        out.put(g_version);
        out.put("\nbacktrace:\n");
        void *frames[kMaxFrames];
        const int count = ::backtrace(frames, kMaxFrames);
        for (int i = 0; i < count; ++i) {
            out.put("  ");
            out.hex(reinterpret_cast<uintptr_t>(frames[i]));
            out.put("\n");
        }
        out.put("memory map:\n");
        out.flush();
        copyMemoryMap(out);
    }
    ::close(fd);
}

void restoreAndRaise(int sig)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    // Pending until the handler returns (the signal is blocked meanwhile); a fault that
    // repeats on return meets the default action as well.
    ::raise(sig);
}

void onSignal(int sig, siginfo_t *info, void *)
{
    const int savedErrno = errno;
    const long thread = ::syscall(SYS_gettid);
    long expected = 0;
    // The winner never resets g_writer, so a process writes at most one report. If writing it
    // raises another of the handled signals, the same thread comes back here, finds its own id in
    // expected and goes straight to the default action.
    if (g_writer.compare_exchange_strong(expected, thread)) {
        writeReport(sig, info, thread);
    } else if (expected != thread) {
        // Another thread is writing its report: give it time before going down with it.
        struct timespec pause = {5, 0};
        ::nanosleep(&pause, nullptr);
    }
    restoreAndRaise(sig);
    errno = savedErrno;
}

void applyCoreLimit(bool full)
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_CORE, &limit) != 0)
        return;
    // Only the soft limit moves; the hard one stays, so full dumps can be turned on again after
    // being off.
    limit.rlim_cur = full ? limit.rlim_max : 0;
    ::setrlimit(RLIMIT_CORE, &limit);
}

} // namespace

namespace Platform {

bool CrashHandler::install(const QString &directory, const QString &version)
{
    const QByteArray dir = QFile::encodeName(QDir::cleanPath(QDir(directory).absolutePath()));
    const QByteArray versionText = version.toUtf8();
    if (dir.size() + 32 >= qsizetype(sizeof g_directory) || !QDir().mkpath(QString::fromLocal8Bit(dir)))
        return false;
    ::chmod(dir.constData(), 0700);
    std::memcpy(g_directory, dir.constData(), size_t(dir.size()) + 1);
    const size_t versionLength = std::min(size_t(versionText.size()), sizeof g_version - 1);
    std::memcpy(g_version, versionText.constData(), versionLength);
    g_version[versionLength] = '\0';
    g_utcOffset = QDateTime::currentDateTime().offsetFromUtc();

    // The first backtrace() loads the unwinder (and allocates): do it now, not in the handler.
    void *warm[2];
    ::backtrace(warm, 2);

    // A stack overflow leaves no stack to run the handler on.
    stack_t stack;
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    stack.ss_flags = 0;
    ::sigaltstack(&stack, nullptr);

    applyCoreLimit(g_fullDump.load());

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &onSignal;
    // SA_SIGINFO passes the siginfo_t with the fault address; SA_ONSTACK runs the handler on the
    // alternate stack, which sigaltstack() sets for the calling thread.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &action, nullptr);
    g_installed = true;
    return true;
}

bool CrashHandler::isInstalled()
{
    return g_installed.load();
}

QString CrashHandler::directory()
{
    return g_installed.load() ? QFile::decodeName(g_directory) : QString();
}

void CrashHandler::setFullDump(bool on)
{
    g_fullDump = on;
    if (g_installed.load())
        applyCoreLimit(on);
}

bool CrashHandler::isFullDump()
{
    return g_fullDump.load();
}

QString CrashHandler::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/crashes");
}

} // namespace Platform
