#pragma once

// Runs the built tarnfold program as a child process and collects what it did: its standard
// output and error, its exit status, or the signal that ended it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace program_run {

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when a signal ended the program
    int signal = 0;   // the signal that ended it, or 0
};

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh, empty directory under the test's temporary directory.
inline std::filesystem::path make_temp_dir(const std::string& stem) {
    std::string pattern =
        (std::filesystem::path(::testing::TempDir()) / (stem + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

struct Limits {
    unsigned timeout_seconds = 60;  // a program still running then is killed by SIGALRM
    rlim_t address_space = 0;       // bytes; 0 leaves the limit alone
};

// Runs TARNFOLD_BINARY with `args`; the output is collected in files beside `scratch`.
inline Outcome run(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                   const Limits& limits = {}) {
    const std::string out_path = scratch.string() + ".out";
    const std::string err_path = scratch.string() + ".err";
    std::string program = TARNFOLD_BINARY;
    std::vector<std::string> copies = args;
    std::vector<char*> argv{program.data()};
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        if (limits.address_space != 0) {
            const rlimit limit{limits.address_space, limits.address_space};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        }
        alarm(limits.timeout_seconds);  // stays pending across exec
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    Outcome outcome;
    outcome.out = slurp(out_path);
    outcome.err = slurp(err_path);
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return outcome;
}

// True if the program failed the way every failure must end: nothing on standard output, one
// line on standard error that begins with "Error: ", exit status 1. Only the notes on initial
// markings read as omega ("Note: " lines, written before the computation) may come before it.
inline ::testing::AssertionResult failed_cleanly(const Outcome& o) {
    std::size_t start = 0;
    while (o.err.compare(start, 6, "Note: ") == 0 && o.err.find('\n', start) != std::string::npos) {
        start = o.err.find('\n', start) + 1;
    }
    const std::string error = o.err.substr(start);
    const bool one_line =
        error.size() > 1 && error.back() == '\n' && error.find('\n') == error.size() - 1;
    if (o.signal == 0 && o.status == 1 && o.out.empty() && one_line &&
        error.compare(0, 7, "Error: ") == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "status " << o.status << ", signal " << o.signal << ", stdout \""
           << o.out.substr(0, 200) << "\", stderr \"" << o.err.substr(0, 400) << "\"";
}

}  // namespace program_run
