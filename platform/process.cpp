/*
 * Finds and starts outside programs without a shell. ProgramFolders lists the executable's own
 * folder and then the absolute PATH entries, and FindProgram takes the first executable regular
 * file of that name among them. StartProgram runs it through a double fork: the child forks a
 * grandchild and exits at once, the parent reaps the child, and a close-on-exec pipe tells the
 * parent whether exec succeeded. The watch set by SetProgramStartWatch is state shared with
 * StartProgram, which reads it on every start.
 */
#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace plat {

namespace {

TProgramStartWatch startWatch;

std::string OwnFolder()
{
    char path[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length n.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    const std::string exe(path, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    // An executable in the root, such as /tool, gives "/" rather than an empty folder; a target
    // with no slash gives "".
    return slash == std::string::npos ? "" : exe.substr(0, slash == 0 ? 1 : slash);
}

bool IsExecutableFile(const std::string& path)
{
    struct stat st {};
    // stat follows symlinks, so a link to an executable counts, while a folder with execute
    // permission fails S_ISREG.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Only async-signal-safe calls from here on: the tool has other threads.
[[noreturn]] void ReportAndExit(int reportFd, int err)
{
    // The parent learns of the failure only from these bytes on the pipe; it never reads the exit
    // status.
    ssize_t ignored = ::write(reportFd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

void SetProgramStartWatch(TProgramStartWatch watch)
{
    startWatch = std::move(watch);
}

void Sleep(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::vector<std::string> ProgramFolders()
{
    std::vector<std::string> folders;
    if (std::string own = OwnFolder(); !own.empty())
        folders.push_back(own);
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    // The bound is <= so an empty entry after a trailing colon is still visited; "/bin::/usr/bin"
    // yields /bin, "" (dropped) and /usr/bin.
    for (size_t from = 0; from <= rest.size();) {
        size_t colon = rest.find(':', from);
        if (colon == std::string::npos)
            colon = rest.size();
        std::string entry = rest.substr(from, colon - from);
        if (!entry.empty() && entry[0] == '/')
            folders.push_back(entry);
        from = colon + 1;
    }
    return folders;
}

std::string FindProgram(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return "";
    for (const std::string& folder : ProgramFolders()) {
        // A root folder gives "/name" rather than "//name".
        std::string candidate = folder == "/" ? "/" + name : folder + "/" + name;
        if (IsExecutableFile(candidate))
            return candidate;
    }
    return "";
}

bool StartProgram(const std::string& name, const std::vector<std::string>& arguments)
{
    const std::string path = FindProgram(name);
    if (path.empty())
        return false;
    // Called before the fork, on the calling thread.
    if (startWatch)
        startWatch(path, arguments);

    // Everything the children need is made before the fork.
    std::vector<std::string> strings;
    // argv[0] is the bare name, not the path that was found.
    strings.push_back(name);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // The grandchild writes its errno here when exec fails; a successful exec
    // closes the pipe (close-on-exec) without a word.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;

    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        // The child exits right after this fork, so the grandchild is reparented and the waitpid
        // below returns without waiting for the program.
        const pid_t grandchild = ::fork();
        if (grandchild < 0)
            ReportAndExit(report[1], errno);
        if (grandchild > 0)
            ::_exit(0);
        // exec keeps the signal mask, so signals blocked in the tool would stay blocked in the
        // program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(path.c_str(), argv.data());
        ReportAndExit(report[1], errno);
    }

    ::close(report[1]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    int err = 0;
    ssize_t n;
    do
        n = ::read(report[0], &err, sizeof err);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // Zero bytes means the write end closed with no report, so exec succeeded; bytes read or a
    // read error count as failure.
    return n == 0;
}

}  // namespace plat
