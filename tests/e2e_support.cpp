#include "tests/e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/test_support.h"

std::vector<std::string> split_words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

outcome run_under_sim(const std::vector<std::string>& sim_args, double kill_after_s) {
    outcome r;
    char dir[] = "/tmp/mcu-e2e.XXXXXX";
    if (mkdtemp(dir) == nullptr) return r;
    const std::string log = std::string(dir) + "/sim.log";
    const std::string vg_log = std::string(dir) + "/valgrind.log";
    std::vector<std::string> argv = {MCU_SIM_PATH, "--log", log};
    argv.insert(argv.end(), sim_args.begin(), sim_args.end());
    argv.push_back("--");
    if (std::getenv("MCU_E2E_VALGRIND") != nullptr) {
        for (const char* w : {"valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
                              "--show-leak-kinds=all", "--errors-for-leak-kinds=all",
                              "--track-fds=yes"})
            argv.push_back(w);
        argv.push_back("--log-file=" + vg_log);
    }
    const char* cmd = std::getenv("MCU_DIAG_CMD");
    for (const auto& w : split_words(cmd != nullptr && *cmd ? cmd : MCU_DIAG_PATH)) argv.push_back(w);

    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return r;
    const int64_t start = mono_ms();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);

    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_pipes = 2;
    bool killed = false;
    while (open_pipes > 0) {
        const int64_t left = static_cast<int64_t>(kill_after_s * 1000) - (mono_ms() - start);
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                if (i == 0 && r.first_out_s < 0) r.first_out_s = double(mono_ms() - start) / 1000;
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    r.wall_s = double(mono_ms() - start) / 1000;
    r.cpu_s = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
              double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.status = killed ? -1 : (WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));

    r.sim_log = slurp(log);
    std::istringstream lines(r.sim_log);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("rx ", 0) == 0) r.received.push_back(line.substr(3));
    r.valgrind_log = slurp(vg_log);
    unlink(log.c_str());
    unlink(vg_log.c_str());
    rmdir(dir);
    return r;
}
