#include "run_tool.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace qevr::testing {
namespace {

constexpr int exec_failed_status = 127;
constexpr uid_t nobody = 65534;

struct child_fds {
    int out_read = -1;
    int out_write = -1;
    int err_read = -1;
    int err_write = -1;
};

void make_pipe(int& read_end, int& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    read_end = fds[0];
    write_end = fds[1];
}

// A pseudo-terminal in raw mode, so that line feeds arrive unchanged, of
// `columns` (0 for a width it does not tell).
void make_terminal(int& master, int& slave, unsigned short columns = 0) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        throw std::runtime_error("cannot open a pseudo-terminal");
    }
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    if (slave < 0 || ::tcgetattr(slave, &settings) != 0) {
        throw std::runtime_error("cannot open the terminal's other side");
    }
    ::cfmakeraw(&settings);
    ::tcsetattr(slave, TCSANOW, &settings);
    const winsize size{.ws_row = 24, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
    if (columns != 0 && ::ioctl(slave, TIOCSWINSZ, &size) != 0) {
        throw std::runtime_error("cannot set the terminal's width");
    }
}

child_fds make_child_fds(output_target output, bool error_terminal, unsigned short columns) {
    child_fds fds;
    if (error_terminal) {
        make_terminal(fds.err_read, fds.err_write, columns);
    } else {
        make_pipe(fds.err_read, fds.err_write);
    }
    switch (output) {
    case output_target::pipe:
        make_pipe(fds.out_read, fds.out_write);
        break;
    case output_target::terminal:
        make_terminal(fds.out_read, fds.out_write);
        break;
    case output_target::dev_full:
        fds.out_write = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        break;
    case output_target::closed:
        break;
    }
    return fds;
}

// A seccomp filter that fails the system call `number` with `error` and
// lets every other call through, for this process and the program it
// executes.
bool refuse_call(long number, int error) {
    std::array<sock_filter, 4> filter{{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    }};
    const sock_fprog program{.len = static_cast<unsigned short>(filter.size()),
                             .filter = filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool refuse_io_uring(int setup_error, int enter_error) {
#if defined(__NR_io_uring_setup) && defined(__NR_io_uring_enter)
    return (setup_error == 0 || refuse_call(__NR_io_uring_setup, setup_error)) &&
           (enter_error == 0 || refuse_call(__NR_io_uring_enter, enter_error));
#else
    static_cast<void>(setup_error);
    static_cast<void>(enter_error);
    return true;  // no io_uring to refuse
#endif
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void exec_child(const std::vector<char*>& argv, const child_fds& fds,
                             const run_options& options) {
    if (options.input != nullptr) {
        ::dup2(options.input->read_fd(), options.input_fd);
    } else if (options.stdin_closed) {
        ::close(STDIN_FILENO);
    }
    if (fds.out_write >= 0) {
        ::dup2(fds.out_write, STDOUT_FILENO);
    } else {
        ::close(STDOUT_FILENO);
    }
    ::dup2(fds.err_write, STDERR_FILENO);
    if (options.as_nobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
        ::_exit(exec_failed_status);
    }
    if ((options.refuse_io_uring != 0 || options.refuse_io_uring_enter != 0) &&
        !refuse_io_uring(options.refuse_io_uring, options.refuse_io_uring_enter)) {
        ::_exit(exec_failed_status);
    }
    ::execv(argv[0], argv.data());
    ::_exit(exec_failed_status);
}

void append_available(int& fd, std::string& into) {
    std::array<char, 65536> chunk{};
    const ssize_t count = ::read(fd, chunk.data(), chunk.size());
    if (count > 0) {
        into.append(chunk.data(), static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
        // End of output; a terminal whose other side has closed answers EIO.
        ::close(fd);
        fd = -1;
    }
}

void collect_output(child_fds& fds, run_result& result) {
    while (fds.out_read >= 0 || fds.err_read >= 0) {
        std::array<pollfd, 2> polled{pollfd{fds.out_read, POLLIN, 0},
                                     pollfd{fds.err_read, POLLIN, 0}};
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            continue;
        }
        if (polled[0].revents != 0) {
            append_available(fds.out_read, result.out);
        }
        if (polled[1].revents != 0) {
            append_available(fds.err_read, result.err);
        }
    }
}

void wait_for(pid_t pid, run_result& result) {
    int raw = 0;
    rusage usage{};
    while (::wait4(pid, &raw, 0, &usage) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    result.peak_kib = usage.ru_maxrss;
    result.voluntary_switches = usage.ru_nvcsw;
}

// With QEVR_TEST_UNDER_VALGRIND set, every run goes through memcheck,
// which exits with 1 and writes to standard error on any error or leak.
std::vector<std::string> command_prefix() {
    if (std::getenv("QEVR_TEST_UNDER_VALGRIND") == nullptr) {
        return {};
    }
    return {"/usr/bin/valgrind",     "-q",
            "--error-exitcode=1",    "--leak-check=full",
            "--show-leak-kinds=all", "--errors-for-leak-kinds=all",
            "--track-fds=no"};
}

// A cross build's programs run on this machine under the target's
// emulator, such as "qemu-arm -L /usr/arm-linux-gnueabihf"; the build passes
// its words separated by spaces, or nothing for a native build.
std::vector<std::string> emulator_prefix() {
    std::vector<std::string> words;
    std::string_view rest = QEVR_EMULATOR;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find(' '), rest.size());
        if (end > 0) {
            words.emplace_back(rest.substr(0, end));
        }
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return words;
}

}  // namespace

std::vector<std::string> under_strace(const std::vector<std::string>& options,
                                      const std::string& log) {
    std::vector<std::string> wrapper{
        "/usr/bin/strace", "-f", "-qq", "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0"};
    wrapper.insert(wrapper.end(), options.begin(), options.end());
    return wrapper;
}

const char* tool_path() {
    return QEVR_INFO_PATH;
}

bool under_valgrind() {
    return !command_prefix().empty();
}

bool under_emulator() {
    return !emulator_prefix().empty();
}

std::optional<run_result> run_tool(const std::vector<std::string>& args,
                                   const run_options& options) {
    std::vector<std::string> words = options.wrapper.empty() ? command_prefix() : options.wrapper;
    const std::vector<std::string> emulator = emulator_prefix();
    words.insert(words.end(), emulator.begin(), emulator.end());
    words.emplace_back(options.executable.empty() ? tool_path() : options.executable);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    child_fds fds =
        make_child_fds(options.output, options.error_terminal, options.error_terminal_columns);
    const pid_t pid = ::fork();
    if (pid == 0) {
        exec_child(argv, fds, options);
    }
    ::close(fds.out_write);
    ::close(fds.err_write);
    if (options.input != nullptr) {
        options.input->start();
    }
    run_result result;
    collect_output(fds, result);
    wait_for(pid, result);
    if (result.status == exec_failed_status && result.out.empty() && result.err.empty()) {
        return std::nullopt;
    }
    return result;
}

}  // namespace qevr::testing
