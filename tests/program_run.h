#pragma once

// Runs the built tarnfold program as a child process and collects what it did: its standard
// output and error, its exit status, or the signal that ended it. Every end-to-end test runs the
// program through run(), which kills a program that hangs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

struct Options {
    unsigned timeout_seconds = 60;            // a program still running then is killed by SIGALRM
    rlim_t address_space = 0;                 // bytes; 0 leaves the limit alone
    std::filesystem::path working_directory;  // empty: the test's own
    // Standard input: these bytes through a pipe when `piped`, else the file `input_file`, else
    // /dev/null (so that a program that reads it never waits for a terminal).
    bool piped = false;
    std::string pipe_content;
    std::filesystem::path input_file;
    // Standard output: this file (such as /dev/full) instead of one that is read back.
    std::filesystem::path output_file;
};

// Writes all of `content` to `fd`; a program that ends without reading it all is no error.
inline void feed(int fd, const std::string& content) {
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t count = write(fd, content.data() + done, content.size() - done);
        if (count >= 0) {
            done += static_cast<std::size_t>(count);
        } else if (errno != EINTR) {
            break;  // EPIPE: the program has closed its input
        }
    }
    std::signal(SIGPIPE, previous);
}

// Runs TARNFOLD_BINARY with `args`; the output is collected in files beside `scratch`.
inline Outcome run(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                   const Options& options = {}) {
    const bool collect_out = options.output_file.empty();
    const std::string out_path =
        collect_out ? scratch.string() + ".out" : options.output_file.string();
    const std::string err_path = scratch.string() + ".err";
    const std::string in_path =
        options.input_file.empty() ? "/dev/null" : options.input_file.string();
    std::string program = TARNFOLD_BINARY;
    std::vector<std::string> copies = args;
    std::vector<char*> argv{program.data()};
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipe_ends[2] = {-1, -1};
    if (options.piped && pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = options.piped ? pipe_ends[0] : open(in_path.c_str(), O_RDONLY);
        const int out = collect_out ? open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                    : open(out_path.c_str(), O_WRONLY);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0) {
            _exit(127);
        }
        if (options.piped) close(pipe_ends[1]);
        if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
            _exit(127);
        }
        if (options.address_space != 0) {
            const rlimit limit{options.address_space, options.address_space};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        }
        alarm(options.timeout_seconds);  // stays pending across exec
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (options.piped) {
        close(pipe_ends[0]);
        feed(pipe_ends[1], options.pipe_content);
        close(pipe_ends[1]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    Outcome outcome;
    if (collect_out) outcome.out = slurp(out_path);
    outcome.err = slurp(err_path);
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    if (collect_out) std::filesystem::remove(out_path);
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
