// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
#include "tests/e2e_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/test_support.h"

// Splits on any run of whitespace and knows no quoting, so a word can't itself contain a space.
std::vector<std::string> split_words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A file that can't be opened reads as an empty string. The polling loop below relies on this,
// since it may look at the log before it exists.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each arrival pairs a time with the stream's total length after that read, so the answer is the
// first read that brought in the end of the text. With the text at offset 10, 5 bytes long, and
// arrivals (0.1, 12) and (0.3, 20), the result is 0.3. Text that never came gives -1.
double arrival_s(const outcome& r, bool on_stderr, const std::string& text) {
    const std::string& all = on_stderr ? r.err : r.out;
    const size_t at = all.find(text);
    if (at == std::string::npos) return -1;
    for (const auto& [when, size] : on_stderr ? r.err_arrivals : r.out_arrivals)
        if (size >= at + text.size()) return when;
    return -1;
}

outcome run_under_sim(const std::vector<std::string>& sim_args, double kill_after_s) {
    run_options o;
    o.kill_after_s = kill_after_s;
    return run_under_sim(sim_args, o);
}

namespace {

// The 12 skips the length of "command pid ". The result is -1 until the simulator has logged the
// line, and callers must check for that before they pass it to kill.
int command_pid(const std::string& sim_log) {
    const size_t at = sim_log.find("command pid ");
    return at == std::string::npos ? -1 : std::atoi(sim_log.c_str() + at + 12);
}

// Counts newlines, so a last line without its newline is not counted yet.
size_t count_lines(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

}  // namespace

outcome run_under_sim(const std::vector<std::string>& sim_args, const run_options& o) {
    outcome r;
    char dir[] = "/tmp/mcu-e2e.XXXXXX";
    if (mkdtemp(dir) == nullptr) return r;
    const std::string log = std::string(dir) + "/sim.log";
    const std::string vg_log = std::string(dir) + "/valgrind.log";
    std::vector<std::string> argv = {MCU_SIM_PATH, "--log", log};
    argv.insert(argv.end(), sim_args.begin(), sim_args.end());
    argv.push_back("--");
    // A command given in the options replaces the whole default one: the valgrind wrapper,
    // MCU_DIAG_CMD and o.args then play no part.
    if (!o.command.empty()) {
        argv.insert(argv.end(), o.command.begin(), o.command.end());
    } else {
        if (std::getenv("MCU_E2E_VALGRIND") != nullptr) {
            for (const char* w : {"valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
                                  "--show-leak-kinds=all", "--errors-for-leak-kinds=all",
                                  "--track-fds=yes", "--suppressions=" MCU_VALGRIND_SUPP})
                argv.push_back(w);
            // Valgrind reports to its own file, so that stderr holds only what the program wrote.
            argv.push_back("--log-file=" + vg_log);
        }
        const char* cmd = std::getenv("MCU_DIAG_CMD");
        for (const auto& w : split_words(cmd != nullptr && *cmd ? cmd : MCU_DIAG_PATH))
            argv.push_back(w);
        argv.insert(argv.end(), o.args.begin(), o.args.end());
    }

    int out_pipe[2], err_pipe[2];
    // Close-on-exec drops the original descriptors in the child, while the copies dup2 makes on 1
    // and 2 stay open. No stray write end then holds back end of file.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return r;
    const bool unread_stdout = o.stdout_blocked || o.stdout_room >= 0;
    // The smallest pipe (one page), filled but for `room` bytes: a write that
    // does not fit in what is left blocks.
    const auto fill_pipe = [](int fd, int room) {
        fcntl(fd, F_SETPIPE_SZ, 4096);
        // Non-blocking while filling, so that a full pipe ends the writes with an error instead of
        // hanging the test.
        fcntl(fd, F_SETFL, O_NONBLOCK);
        room = std::min(room, 4096);
        const std::string fill(4096 - static_cast<size_t>(room), '.');
        if (!fill.empty() && write(fd, fill.data(), fill.size()) < 0) return false;
        // The kernel may grant more than the 4096 bytes asked for, so small writes top the pipe up
        // until one is refused.
        if (room == 0) {
            while (write(fd, "....", 4) > 0) {
            }
        }
        // Back to blocking. The flag belongs to the open pipe end, which the child shares, so its
        // writes now wait when the pipe is full.
        fcntl(fd, F_SETFL, 0);
        return true;
    };
    if (unread_stdout && !fill_pipe(out_pipe[1], o.stdout_blocked ? 0 : o.stdout_room)) return r;
    if (o.stderr_blocked && !fill_pipe(err_pipe[1], 0)) return r;
    constexpr size_t kSlowChunk = 256;
    constexpr int64_t kSlowEveryMs = 20;
    // Per stream (stdout, stderr): read slowly, and the filler bytes still to
    // strip from what is read.
    const bool slow_stream[2] = {o.stdout_nonblocking_slow, o.stderr_nonblocking_slow};
    size_t slow_fill[2] = {0, 0};
    const int write_ends[2] = {out_pipe[1], err_pipe[1]};
    const int read_ends[2] = {out_pipe[0], err_pipe[0]};
    for (int i = 0; i < 2; ++i) {
        if (!slow_stream[i]) continue;
        if (!fill_pipe(write_ends[i], 0)) return r;
        slow_fill[i] = static_cast<size_t>(fcntl(write_ends[i], F_GETPIPE_SZ));
        int queued = 0;
        // The filler to strip later is what is really queued; the pipe's capacity is only the
        // fallback.
        if (ioctl(read_ends[i], FIONREAD, &queued) == 0) slow_fill[i] = static_cast<size_t>(queued);
        // The child inherits this flag too, so a write to the full pipe fails with EAGAIN instead
        // of waiting.
        fcntl(write_ends[i], F_SETFL, O_NONBLOCK);
    }
    const int64_t start = mono_ms();
    const pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own lets kill(-pid) reach the simulator and the processes that
        // stay in its group, without hitting the test itself.
        if (o.signal_group) setpgid(0, 0);
        if (o.stdout_to_dev_full) {
            const int full = open("/dev/full", O_WRONLY);
            // Every write to /dev/full fails with ENOSPC.
            dup2(full, 1);
        } else {
            dup2(out_pipe[1], 1);
        }
        dup2(err_pipe[1], 2);
        // Ignored signals stay ignored across exec, as blocked ones stay blocked, so both are
        // reset here lest the test runner's settings change how the command reacts.
        for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(signo, SIG_DFL);
        rlimit core{0, 0};
        if (o.core_dumps && getrlimit(RLIMIT_CORE, &core) == 0) {
            core.rlim_cur = core.rlim_max;
            // A core file with a relative name lands in the working directory, so the child moves
            // to the temporary one, where the cleanup looks for it.
            if (chdir(dir) != 0) _exit(126);
        }
        setrlimit(RLIMIT_CORE, &core);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    // The parent must give up its write ends, or its reads would never see end of file and the
    // loop would run to the deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);

    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    std::vector<std::pair<double, size_t>>* arrivals[2] = {&r.out_arrivals, &r.err_arrivals};
    int open_pipes = 2;
    if (o.stdout_to_dev_full) {
        close(out_pipe[0]);
        // poll skips negative descriptors, so -1 marks a stream as finished or not watched, and
        // open_pipes drops with it.
        fds[0].fd = -1;
        --open_pipes;
    }
    // Kept open, unread, until the end.
    const int unread = unread_stdout ? out_pipe[0] : -1;
    if (unread_stdout) {
        fds[0].fd = -1;
        --open_pipes;
    }
    const int unread_err = o.stderr_blocked ? err_pipe[0] : -1;
    if (o.stderr_blocked) {
        fds[1].fd = -1;
        --open_pipes;
    }
    int64_t second_at_ms = -1;
    int target_pid = -1;
    const auto since_start_s = [start] { return double(mono_ms() - start) / 1000; };
    int64_t signal_at_ms = -1;  // since the start, once the trigger was seen
    bool killed = false;
    // With both pipes unread, the run's end is seen by its exit instead.
    const bool watch_exit = open_pipes == 0;
    int st = 0;
    bool reaped = false;
    int64_t next_slow_read_ms[2] = {0, 0};
    // Normally the run is over when each watched pipe has reached end of file, not when the
    // process exits.
    while (watch_exit ? !reaped : open_pipes > 0) {
        const int64_t now = mono_ms() - start;
        const int64_t left = static_cast<int64_t>(o.kill_after_s * 1000) - now;
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (o.signal != 0 && r.signal_sent_s < 0) {
            if (signal_at_ms < 0) {
                const std::string& where = o.signal_after_stdout ? r.out : (r.sim_log = slurp(log));
                if (where.find(o.signal_after) != std::string::npos)
                    signal_at_ms = now + o.signal_delay_ms;
            }
            if (signal_at_ms >= 0 && now >= signal_at_ms) {
                const int target = o.signal_group ? -pid : command_pid(r.sim_log = slurp(log));
                // A pid of -1 must not get through: kill would then signal every process it may.
                // Until the pid is logged, or if kill fails, the next pass tries again.
                if ((target > 0 || o.signal_group) && kill(target, o.signal) == 0) {
                    r.signal_sent_s = since_start_s();
                    target_pid = target;
                    second_at_ms = now + o.second_signal_delay_ms;
                }
            }
        }
        if (o.second_signal != 0 && r.signal_sent_s >= 0 && r.second_signal_sent_s < 0 &&
            now >= second_at_ms && kill(target_pid, o.second_signal) == 0)
            r.second_signal_sent_s = since_start_s();
        // A trigger still to come is watched for every few milliseconds.
        int wait_ms = static_cast<int>(left);
        // The log is a file that poll can't wait on, hence the short timeout.
        if (o.signal != 0 && r.signal_sent_s < 0) wait_ms = std::min(wait_ms, 5);
        if (o.second_signal != 0 && r.second_signal_sent_s < 0) wait_ms = std::min(wait_ms, 5);
        for (int i = 0; i < 2; ++i) {
            if (!slow_stream[i] || fds[i].fd < 0) continue;
            const bool due = now >= next_slow_read_ms[i];
            // With no events asked for, poll still reports a hangup, so once the writer is gone
            // the rest is read without the pauses.
            fds[i].events = due ? POLLIN : 0;
            if (!due) wait_ms = std::min(wait_ms, static_cast<int>(next_slow_read_ms[i] - now));
        }
        if (watch_exit) {
            wait_ms = std::min(wait_ms, 5);
            if (waitpid(pid, &st, WNOHANG) == pid) {
                reaped = true;
                break;
            }
        }
        if (poll(fds, 2, wait_ms) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const bool slow = slow_stream[i];
            const ssize_t n = read(fds[i].fd, buf, slow ? kSlowChunk : sizeof buf);
            if (slow) next_slow_read_ms[i] = mono_ms() - start + kSlowEveryMs;
            // Filler comes out ahead of the program's output. With 100 filler bytes left, a read
            // of 256 drops the first 100 and keeps 156; a read that is all filler records no
            // arrival.
            if (slow && n > 0 && slow_fill[i] > 0) {
                const size_t strip = std::min(slow_fill[i], static_cast<size_t>(n));
                slow_fill[i] -= strip;
                if (strip == static_cast<size_t>(n)) continue;
                std::memmove(buf, buf + strip, static_cast<size_t>(n) - strip);
                const ssize_t rest = n - static_cast<ssize_t>(strip);
                if (i == 0 && r.first_out_s < 0) r.first_out_s = since_start_s();
                sinks[i]->append(buf, static_cast<size_t>(rest));
                arrivals[i]->emplace_back(since_start_s(), sinks[i]->size());
                continue;
            }
            if (n > 0) {
                if (i == 0 && r.first_out_s < 0) r.first_out_s = since_start_s();
                sinks[i]->append(buf, static_cast<size_t>(n));
                arrivals[i]->emplace_back(since_start_s(), sinks[i]->size());
                if (i == 0 && o.close_stdout_after_lines >= 0 &&
                    count_lines(r.out) >= static_cast<size_t>(o.close_stdout_after_lines)) {
                    // As head does: keep N lines, then stop reading at all.
                    size_t cut = 0;
                    for (int line = 0; line < o.close_stdout_after_lines; ++line)
                        cut = r.out.find('\n', cut) + 1;
                    // The last read may have run past the Nth newline, so the surplus is cut off.
                    // Closing the read end then makes the program's next write fail with SIGPIPE
                    // or EPIPE.
                    r.out.resize(cut);
                    close(fds[0].fd);
                    fds[0].fd = -1;
                    --open_pipes;
                }
            } else {
                // End of file and a read error both finish the stream.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    if (fds[0].fd >= 0) close(fds[0].fd);
    // The unread pipes close before the wait below: a child still blocked writing to one is
    // released, where wait4 could otherwise hang.
    if (unread >= 0) close(unread);
    if (unread_err >= 0) close(unread_err);
    if (fds[1].fd >= 0) close(fds[1].fd);
    rusage ru{};
    if (!reaped) {
        wait4(pid, &st, 0, &ru);
    } else {
        getrusage(RUSAGE_CHILDREN, &ru);
    }
    r.wall_s = since_start_s();
    r.cpu_s = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
              double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    // mcu-sim ends as the command did: by its signal, or with its status.
    r.signal = !killed && WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    // Death by signal becomes 128 plus its number, as in a shell: SIGTERM, 15, gives 143. A run
    // cut off at the deadline gives -1.
    r.status = killed ? -1 : (WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));

    // Read once more now that the simulator has ended, since the copy taken while polling may lack
    // the last lines.
    r.sim_log = slurp(log);
    std::istringstream lines(r.sim_log);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("rx ", 0) == 0) r.received.push_back(line.substr(3));
        // The log gives milliseconds and the outcome holds seconds: 1500 becomes 1.5. The offset
        // 12 is the prefix's length, as 17 is on the line below.
        if (line.rfind("received at ", 0) == 0) r.received_at_s.push_back(std::atof(line.c_str() + 12) / 1000);
        if (line.rfind("command ended at ", 0) == 0) r.ended_at_s = std::atof(line.c_str() + 17) / 1000;
    }
    r.valgrind_log = slurp(vg_log);
    if (o.core_dumps) {
        if (DIR* d = opendir(dir)) {
            while (const dirent* e = readdir(d))
                if (std::strncmp(e->d_name, "core", 4) == 0) r.core_files.push_back(e->d_name);
            closedir(d);
        }
        // rmdir removes only an empty directory, so core files and logs go first. Only the core
        // files' names remain in the outcome.
        for (const std::string& f : r.core_files) unlink((std::string(dir) + "/" + f).c_str());
    }
    unlink(log.c_str());
    unlink(vg_log.c_str());
    rmdir(dir);
    return r;
}
