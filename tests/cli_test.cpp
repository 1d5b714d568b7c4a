// End-to-end tests of the tarnfold program: each case runs the built binary in a scratch
// directory holding copies of the nets in tests/data/cli and checks its exact standard output,
// standard error, exit status and the files it leaves behind.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"

namespace fs = std::filesystem;
using program_run::Outcome;
using program_run::slurp;

namespace {

const fs::path data_dir = fs::path(TARNFOLD_TEST_DATA) / "cli";

// A fresh directory with every net of the data directory, plus a copy of the typical net under
// a name that begins with "-", for the "--" cases.
fs::path make_work_dir() {
    const fs::path dir = program_run::make_temp_dir("tarnfold-cli");
    for (const auto& entry : fs::directory_iterator(data_dir)) {
        fs::copy_file(entry.path(), dir / entry.path().filename());
    }
    fs::copy_file(data_dir / "typical.pnml", dir / "-typical.pnml");
    return dir;
}

// Runs the program in `dir`; standard output and error go to files outside it, so that the
// test sees exactly the files the program created.
Outcome run_in(const fs::path& dir, const std::vector<std::string>& args,
               program_run::Options options = {}) {
    options.working_directory = dir;
    return program_run::run(args, dir, options);
}

Outcome run(const std::vector<std::string>& args) {
    const fs::path dir = make_work_dir();
    Outcome outcome = run_in(dir, args);
    fs::remove_all(dir);
    return outcome;
}

const std::string& help_screen() {
    static const std::string text = run({"-h"}).out;
    return text;
}

std::string escape(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Turns an expected text into a regular expression: the text is literal except for the
// placeholders {time} (a duration as the stream prints a double by default), {any} (the rest
// of a line, possibly empty) and {help} (the whole help screen).
std::regex pattern_of(const std::string& expected) {
    static const std::regex placeholder(R"(\{(time|any|help)\})");
    const std::string time_re =
        R"((?:(?:0|[1-9][0-9]*)(?:\.[0-9]*[1-9])?|[1-9](?:\.[0-9]*[1-9])?e[-+][0-9]{2,3}))";
    std::string re;
    auto begin = expected.cbegin();
    for (std::sregex_iterator it(expected.begin(), expected.end(), placeholder), end; it != end;
         ++it) {
        re += escape(std::string(begin, expected.cbegin() + it->position()));
        const std::string name = (*it)[1];
        re += name == "time" ? time_re : name == "any" ? "[^\n]*" : escape(help_screen());
        begin = expected.cbegin() + it->position() + it->length();
    }
    re += escape(std::string(begin, expected.cend()));
    return std::regex(re);
}

void expect_text(const std::string& actual, const std::string& expected, const char* stream) {
    EXPECT_TRUE(std::regex_match(actual, pattern_of(expected)))
        << stream << " was:\n[" << actual << "]\nexpected:\n[" << expected << "]";
}

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args) text += (text.empty() ? "" : " ") + ("'" + arg + "'");
    return text;
}

// The files that the program may create; every case checks each of them.
const std::vector<std::string> result_files = {"out.xml", "a.xml", "b.xml"};

struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
    // Expected content of the result files that must exist; the others must not.
    std::vector<std::pair<std::string, std::string>> files = {};
};

void check(const Case& c) {
    SCOPED_TRACE("tarnfold " + joined(c.args));
    const fs::path dir = make_work_dir();
    const Outcome outcome = run_in(dir, c.args);
    expect_text(outcome.out, c.out, "stdout");
    expect_text(outcome.err, c.err, "stderr");
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, c.status);
    for (const auto& name : result_files) {
        std::optional<std::string> expected;
        for (const auto& [file, content] : c.files) {
            if (file == name) expected = content;
        }
        if (expected) {
            EXPECT_EQ(slurp(dir / name), *expected) << name;
        } else {
            EXPECT_FALSE(fs::exists(dir / name)) << name << " should not have been written";
        }
    }
    fs::remove_all(dir);
}

void check_all(const std::vector<Case>& cases) {
    for (const auto& c : cases) check(c);
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Nets of the benchmark set: one that runs for minutes and one that ends after a few seconds
// with the index acceleration (--acc; about 3.5 s, more than the progress line's first delay of
// 1 s however fast the engine gets within reason).
const fs::path nets_dir = fs::path(TARNFOLD_TEST_DATA) / ".." / "nets";
const std::string slow_net = (nets_dir / "random" / "p46_t61.pnml").string();
// A run of a few seconds: 1,679,616 nodes, all in the set.
const std::string medium_net =
    (fs::path(TARNFOLD_TEST_DATA) / ".." / ".." / "bench" / "data" / "generated" / "kanban-7.pnml")
        .string();

// One drawing of the status line, padded over the previous one, and its final clearing.
const std::string status_line =
    R"(\r[0-9]+\.[0-9] s \| nodes [0-9]+ \| active [0-9]+ \| work list [0-9]+ \| memory )"
    R"([0-9]+ MiB *)";
const std::string cleared = "\r +\r";

// The program running in `dir`, its standard error coming through a pipe (not a terminal), so
// that the test can wait for what it says before acting on it.
class RunningProgram {
  public:
    RunningProgram(const fs::path& dir, const std::vector<std::string>& args)
        : out_path_(dir.string() + ".out") {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
        std::string program = TARNFOLD_BINARY;
        std::vector<std::string> copies = args;
        std::vector<char*> argv{program.data()};
        for (auto& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(out, 1) < 0 || dup2(pipe_ends[1], 2) < 0 || chdir(dir.c_str()) != 0)
                _exit(127);
            close(pipe_ends[0]);
            alarm(120);  // a program that never ends fails the test instead of hanging it
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(pipe_ends[1]);
        err_fd_ = pipe_ends[0];
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram() {
        if (err_fd_ >= 0) close(err_fd_);
    }

    // Reads standard error until it holds `text`; false if it ended first.
    bool wait_for(const std::string& text) {
        while (err_.find(text) == std::string::npos) {
            if (!read_some()) return false;
        }
        return true;
    }
    void send(int signal) const { kill(pid_, signal); }
    Outcome finish() {
        while (read_some()) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        Outcome outcome{slurp(out_path_), err_, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
        fs::remove(out_path_);
        return outcome;
    }

  private:
    std::string out_path_;
    pid_t pid_ = -1;
    int err_fd_ = -1;
    std::string err_;

    bool read_some() {
        char buffer[4096];
        const ssize_t got = read(err_fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) return true;
        if (got <= 0) return false;
        err_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
};

const std::string typical_set = "1 w\n";
const std::string typical_xml =
    "<?xml version=\"1.0\" ?>\n"
    "<minCovSet id=\"mcs0\">\n"
    "  <omegaMarking id=\"om0\">1 w</omegaMarking>\n"
    "</minCovSet>\n";
const std::string time_line = "Computation time: {time} s\n";
const std::string typical_stats =
    "Nb wait: 2\nNb accelerated: 1\nNb nodes: 2\nNb min. cover. set: 1\n";
const std::string checks_true = "Result is an antichain: true\nResult is a covering set: true\n";
const std::string bfs_order = "1 0 0\n0 1 0\n0 0 1\n";
const std::string dfs_order = "1 0 0\n0 0 1\n0 1 0\n";
const std::string order_stats =
    "Nb wait: 2\nNb accelerated: 2\nNb nodes: 3\nNb min. cover. set: 3\n";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string first_word(const std::string& line) {
    const auto start = line.find_first_not_of(' ');
    return start == std::string::npos ? "" : line.substr(start, line.find(' ', start) - start);
}

TEST(Cli, HelpScreenLayout) {
    const std::string& help = help_screen();
    ASSERT_FALSE(help.empty());
    ASSERT_EQ(help.back(), '\n');
    const std::vector<std::string> lines = lines_of(help);
    ASSERT_GT(lines.size(), 30u);
    EXPECT_EQ(lines[0], "Usage: tarnfold {OPTIONS} [filename]");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Compute the minimal coverability set of a Petri net");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "OPTIONS:");
    EXPECT_EQ(lines[5], "");
    for (const auto& line : lines) EXPECT_LE(line.size(), 80u) << line;

    // Entries in declaration order; group members sit one level (two columns) deeper, and
    // their help texts move with them.
    struct Entry {
        std::size_t indent;
        std::string text;
        std::string help;
    };
    const std::vector<Entry> entries = {
        {2, "-h, --help", "Display this help menu"},
        {2, "-v, --version", "Display the version number of the executable"},
        {2, "-t, --time", "Display the computation time"},
        {2, "-s, --stats", "Display the algorithm stats"},
        {2, "-o[filename], --output=[filename]",
         "Store the computed minimal coverability set in an XML file instead of outputting it "
         "to stdout"},
        {2, "-c, --check", "Perform sanity check on the result"},
        {2, "Traversal:", ""},
        {4, "-b, --bfs", "Breadth-first traversal (default)"},
        {4, "-d, --dfs", "Depth-first traversal"},
        {4, "-a, --adaptive",
         "Adaptive traversal: a probe for omegas takes four turns to each breadth-first one"},
        {2, "accelerate():", ""},
        {4, "--acc", "Use OrderedTuples to implement accelerate()"},
        {4, "--no_acc", "Don't use OrderedTuples to implement accelerate() (default)"},
        {2, "is_dominated():", ""},
        {4, "--isdom", "Use OrderedTuples to implement is_dominated() (default)"},
        {4, "--no_isdom", "Don't use OrderedTuples to implement is_dominated()"},
        {2, "prune():", ""},
        {4, "--prune", "Use OrderedTuples to implement prune() (default)"},
        {4, "--no_prune", "Don't use OrderedTuples to implement prune()"},
        {2, "Resources:", ""},
        {4, "--max-memory=[SIZE]",
         "Stop with \"out of memory\" when the run would need more than SIZE bytes (suffix K, "
         "M or G; default: the memory available at the start)"},
        {2, "Answers:", ""},
        {4, "--bounds",
         "Display the bound of every place (w: unbounded) and whether the net is bounded"},
        {4, "--cover=[M...]",
         "Display whether the marking M is coverable: ID=N pairs separated by commas, N a "
         "count or w, places not named need 0; may be given several times"},
        {4, "--json=[FILE]",
         "Write the whole answer as a JSON document to FILE (- for stdout, in place of the "
         "text report)"},
        {2, "Long runs:", ""},
        {4, "--progress",
         "Show a status line on stderr while the computation runs (default when stderr is a "
         "terminal)"},
        {4, "--timeout=[seconds]", "Stop the computation after that many seconds"},
        {2, "Token counts:", ""},
        {4, "--tokens=[BITS]",
         "Width of the token counts: 8 (default), 16 or 32 bits; omega is the largest count of "
         "the width"},
        {2, "filename", "filename of the input P/T Petri net (PNML file)"},
    };
    std::size_t i = 6;
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.text);
        ASSERT_LT(i, lines.size());
        const std::string head = std::string(entry.indent, ' ') + entry.text;
        const std::size_t column = 17 + entry.indent - 2;
        ASSERT_EQ(lines[i].substr(0, head.size()), head);
        std::string help_text;
        if (lines[i].size() > head.size()) {
            ASSERT_EQ(lines[i].find_first_not_of(' ', head.size()), column) << lines[i];
            help_text = lines[i].substr(column);
        }
        // Continuation lines, and the whole help text of an entry too wide for its column.
        while (i + 1 < lines.size() && lines[i + 1].size() > column &&
               lines[i + 1].substr(0, column) == std::string(column, ' ')) {
            help_text += (help_text.empty() ? "" : " ") + lines[++i].substr(column);
        }
        EXPECT_EQ(help_text, entry.help);
        ++i;
    }
    ASSERT_LT(i, lines.size());
    EXPECT_EQ(lines[i], "");
    ++i;

    // The epilog: each of its lines starts an output line and is wrapped greedily at the width.
    const std::vector<std::string> epilog = {
        "This application performs the fast computation of the minimal coverability set of "
        "Petri nets using the monotone pruning algorithm proposed in the article:",
        "The input files must be place/transition (P/T) Petri nets stored in the Petri Net "
        "Markup Language (PNML) file format defined by the standard ISO/IEC 15909 Part 2.",
        "By default, the computed minimal coverability set is outputted to stdout in a text "
        "format where each line represents one of the omega-markings of the set. For each "
        "omega-marking, the line gives the values of the number of tokens in every places of "
        "the Petri net seperated by spaces, using the same order for places as the one used in "
        "the input PNML file. The letter w represents the value omega.",
        "Alternatively, using the -o option, the result can been stored in a chosen XML file.",
        "As an improvement over the original monotone pruning algorithm proposed in the paper "
        "cited above, this implementation can use a datastructure called OrderedTuples that is "
        "taylored to speed-up the computation of some key steps of the algorithm. Its use can "
        "be turned on or off for the different steps that it can handle using the "
        "corresponding options.",
        "The number of tokens is internaly represented as 8 bits signed integers and the value "
        "omega is represented as the maximal available value (ie. 127). When reading the input "
        "PNML file, any initial marking in a place that is greater than or equal to 127 is "
        "considered to be omega.",
        "If this is too limitating for your use, you can recompile the application with an "
        "appropriate type for the number of tokens (see the file marking) and an adapted limit "
        "value representing omega in the PNML file reader (see the file pnmlreader).",
    };
    for (std::size_t k = 0; k < epilog.size(); ++k) {
        SCOPED_TRACE(epilog[k].substr(0, 40));
        ASSERT_LT(i, lines.size());
        std::string paragraph = lines[i];
        while (paragraph.size() < epilog[k].size() && i + 1 < lines.size()) {
            EXPECT_GT(lines[i].size() + 1 + first_word(lines[i + 1]).size(), 80u)
                << "line wrapped too early: " << lines[i];
            paragraph += " " + lines[++i];
        }
        if (k == 1) {
            // The first sentence of this line is fixed; a pointer to the format's web site
            // follows it on the same line.
            EXPECT_EQ(paragraph.substr(0, epilog[k].size() + 1), epilog[k] + " ");
            while (i + 1 < lines.size() && first_word(lines[i + 1]) != "By") ++i;
        } else {
            EXPECT_EQ(paragraph, epilog[k]);
        }
        ++i;
        if (k == 0) {
            // The five-line citation block.
            for (int c = 0; c < 5; ++c, ++i) {
                ASSERT_LT(i, lines.size());
                EXPECT_EQ(lines[i].substr(0, 2), "| ") << lines[i];
            }
        }
    }
    EXPECT_EQ(i, lines.size()) << "the help screen ends with the epilog";
}

TEST(Cli, HelpAndVersionRequests) {
    check_all({
        {{}, "{help}", "", 0},
        {{"-h"}, "{help}", "", 0},
        {{"--help"}, "{help}", "", 0},
        // Without an input file there is nothing to compute: the help screen, nothing written.
        {{"-t", "-s", "-c"}, "{help}", "", 0},
        {{"-o", "out.xml"}, "{help}", "", 0},
        // Help wins wherever it comes, also over the version and over a group conflict, which
        // is only validated after the last argument.
        {{"-h", "typical.pnml"}, "{help}", "", 0},
        {{"typical.pnml", "-t", "--help"}, "{help}", "", 0},
        {{"-v", "-h"}, "{help}", "", 0},
        {{"-b", "-d", "-h"}, "{help}", "", 0},
        {{"--acc", "--no_acc", "--help", "a.pnml", "b.pnml"}, "{help}", "", 0},
        {{"-th"}, "{help}", "", 0},
        {{"-v"}, "1.0.3\n", "", 0},
        {{"--version"}, "1.0.3\n", "", 0},
        {{"-v", "-t", "-s", "-c", "typical.pnml"}, "1.0.3\n", "", 0},
        {{"-o", "out.xml", "--version", "typical.pnml"}, "1.0.3\n", "", 0},
        // The version does not look at the input file at all.
        {{"-v", "missing.pnml"}, "1.0.3\n", "", 0},
        {{"-tv"}, "1.0.3\n", "", 0},
    });
}

TEST(Cli, CommandLineErrorsPrintMessageAndHelpOnStderr) {
    struct ErrorCase {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string group_failure = "Group validation failed somewhere!";
    const std::string extra_positional =
        "Passed in argument, but no positional arguments were ready to receive it: ";
    const std::vector<ErrorCase> cases = {
        {{"-x"}, "Flag could not be matched: 'x'"},
        {{"-tx", "typical.pnml"}, "Flag could not be matched: 'x'"},
        {{"typical.pnml", "-q"}, "Flag could not be matched: 'q'"},
        {{"--bogus"}, "Flag could not be matched: bogus"},
        {{"--bogus=1", "typical.pnml"}, "Flag could not be matched: bogus"},
        {{"--Time", "typical.pnml"}, "Flag could not be matched: Time"},
        {{"typical.pnml", "-o"}, "Flag 'o' requires an argument but received none"},
        {{"typical.pnml", "--output"}, "Flag 'output' requires an argument but received none"},
        {{"typical.pnml", "order.pnml"}, extra_positional + "order.pnml"},
        {{"typical.pnml", "--", "-typical.pnml"}, extra_positional + "-typical.pnml"},
        {{"-b", "-d", "typical.pnml"}, group_failure},
        {{"-bd", "typical.pnml"}, group_failure},
        {{"--bfs", "--dfs"}, group_failure},
        {{"-a", "-b", "typical.pnml"}, group_failure},
        {{"--dfs", "--adaptive", "typical.pnml"}, group_failure},
        {{"-bda", "typical.pnml"}, group_failure},
        {{"--acc", "--no_acc", "typical.pnml"}, group_failure},
        {{"--isdom", "--no_isdom", "typical.pnml"}, group_failure},
        {{"--prune", "--no_prune", "typical.pnml"}, group_failure},
        {{"--no_prune", "-t", "--prune", "typical.pnml"}, group_failure},
        // Groups are validated before the version is looked at.
        {{"-v", "-b", "-d"}, group_failure},
        // An argument that fails before -h is reached gives the error, not the help screen.
        {{"-x", "-h"}, "Flag could not be matched: 'x'"},
        {{"--bogus", "--help"}, "Flag could not be matched: bogus"},
        // A malformed argument after a conflict is reported before the groups are validated.
        {{"-b", "-d", "-x"}, "Flag could not be matched: 'x'"},
    };
    for (const auto& c : cases) check({c.args, "", c.message + "\n{help}", 1});

    // A value joined to a flag that takes none: the message ends with the whole argument in
    // some releases of the argument library and with the flag's name alone in others.
    const std::string joined_value = "Passed an argument into a non-argument flag: ";
    for (const auto& [arg, name] : {std::pair{"--time=1", "time"}, {"--no_prune=", "no_prune"}}) {
        SCOPED_TRACE(arg);
        const Outcome outcome = run({arg, "typical.pnml"});
        const std::string whole = joined_value + arg + "\n" + help_screen();
        const std::string named = joined_value + name + "\n" + help_screen();
        EXPECT_TRUE(outcome.err == whole || outcome.err == named) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.status, 1);
    }
}

TEST(Cli, ReportLinesInOrder) {
    check_all({
        {{"typical.pnml"}, typical_set, "", 0},
        {{"-t", "typical.pnml"}, typical_set + time_line, "", 0},
        {{"-s", "typical.pnml"}, typical_set + typical_stats, "", 0},
        {{"-c", "typical.pnml"}, typical_set + checks_true, "", 0},
        {{"-t", "-s", "-c", "typical.pnml"},
         typical_set + time_line + typical_stats + checks_true,
         "",
         0},
        // The order of the lines does not follow the order of the options.
        {{"typical.pnml", "-c", "-s", "-t"},
         typical_set + time_line + typical_stats + checks_true,
         "",
         0},
        {{"-tsc", "--time", "--stats", "--check", "typical.pnml"},
         typical_set + time_line + typical_stats + checks_true,
         "",
         0},
        // Repeated flags count once.
        {{"-t", "-t", "typical.pnml"}, typical_set + time_line, "", 0},
        {{"-tt", "--time", "-c", "-c", "typical.pnml"},
         typical_set + time_line + checks_true,
         "",
         0},
        {{"-b", "-b", "--no_acc", "--no_acc", "typical.pnml"}, typical_set, "", 0},
        {{"-o", "out.xml", "-c", "typical.pnml"},
         "Result stored in out.xml\n" + checks_true,
         "",
         0,
         {{"out.xml", typical_xml}}},
        {{"-c", "-s", "-o", "out.xml", "-t", "typical.pnml"},
         time_line + typical_stats + "Result stored in out.xml\n" + checks_true,
         "",
         0,
         {{"out.xml", typical_xml}}},
        // A net without places and transitions: its set is the one empty marking.
        {{"empty_page.pnml"}, "\n", "", 0},
        {{"-s", "-c", "empty_page.pnml"},
         "\nNb wait: 0\nNb accelerated: 0\nNb nodes: 1\nNb min. cover. set: 1\n" + checks_true,
         "",
         0},
        {{"-o", "out.xml", "empty_page.pnml"},
         "Result stored in out.xml\n",
         "",
         0,
         {{"out.xml",
           "<?xml version=\"1.0\" ?>\n<minCovSet id=\"mcs0\">\n"
           "  <omegaMarking id=\"om0\"></omegaMarking>\n</minCovSet>\n"}}},
        // "--" ends the options: a later argument that begins with "-" is the input file.
        {{"-t", "--", "-typical.pnml"}, typical_set + time_line, "", 0},
        {{"--", "-typical.pnml"}, typical_set, "", 0},
    });
}

TEST(Cli, AlgorithmOptionsKeepTheSetAndChooseTheOrder) {
    // The options switch the traversal and the index; the set stays the same, and only the
    // traversal changes the order in which it is printed.
    const std::vector<std::vector<std::string>> breadth_first = {
        {},
        {"-b"},
        {"--bfs"},
        {"--acc"},
        {"--no_acc"},
        {"--isdom"},
        {"--no_isdom"},
        {"--prune"},
        {"--no_prune"},
        {"--acc", "--no_isdom"},
        {"-b", "--acc", "--isdom", "--prune"},
        {"--bfs", "--no_acc", "--no_isdom", "--no_prune"},
    };
    const std::vector<std::vector<std::string>> depth_first = {
        {"-d"},
        {"--dfs"},
        {"-d", "--acc"},
        {"-d", "--no_isdom", "--no_prune"},
        {"--dfs", "--acc", "--isdom", "--prune"},
    };
    // On this net the adaptive traversal's first two turns take the root's entries in order.
    const std::vector<std::vector<std::string>> adaptive = {
        {"-a"},
        {"--adaptive"},
        {"-a", "--acc", "--no_isdom"},
        {"--adaptive", "--no_acc", "--isdom", "--no_prune"},
    };
    std::vector<Case> cases;
    for (const auto& [options, order] :
         {std::pair{breadth_first, bfs_order}, std::pair{depth_first, dfs_order},
          std::pair{adaptive, bfs_order}}) {
        for (auto args : options) {
            args.push_back("-s");
            args.push_back("order.pnml");
            cases.push_back({args, order + order_stats, "", 0});
            args.back() = "typical.pnml";
            cases.push_back({args, typical_set + typical_stats, "", 0});
        }
    }
    check_all(cases);
}

TEST(Cli, AdaptiveTraversalAlternatesProbeAndLevelTurns) {
    // The root (1 1 1) enables t0 and t1, which both give (2 1 0), and t2, which gives (2 0 1).
    // Breadth-first expands (2 1 0) next and puts (3 0 0) under it; depth-first starts with t2.
    // Adaptive: the level turn takes t0, the probe t1 (dominated), the level turn t2; the
    // probe, holding nothing then, adopts (2 0 1) and expands it before the level search
    // reaches (2 1 0), so (3 0 0) comes under (2 0 1).
    const std::string stats = "Nb wait: 6\nNb accelerated: 3\nNb nodes: 4\nNb min. cover. set: 4\n";
    const std::string adaptive_order = "1 1 1\n2 1 0\n2 0 1\n3 0 0\n";
    check_all({
        {{"-s", "-b", "adaptive.pnml"}, "1 1 1\n2 1 0\n3 0 0\n2 0 1\n" + stats, "", 0},
        {{"-s", "-d", "adaptive.pnml"}, "1 1 1\n2 0 1\n3 0 0\n2 1 0\n" + stats, "", 0},
        {{"-s", "-a", "adaptive.pnml"}, adaptive_order + stats, "", 0},
        {{"-s", "-a", "--acc", "--no_isdom", "--no_prune", "adaptive.pnml"},
         adaptive_order + stats,
         "",
         0},
    });
}

TEST(Cli, ResultFileOptionForms) {
    const std::string stored = "Result stored in out.xml\n";
    check_all({
        {{"-o", "out.xml", "typical.pnml"}, stored, "", 0, {{"out.xml", typical_xml}}},
        {{"-oout.xml", "typical.pnml"}, stored, "", 0, {{"out.xml", typical_xml}}},
        {{"--output=out.xml", "typical.pnml"}, stored, "", 0, {{"out.xml", typical_xml}}},
        {{"--output", "out.xml", "typical.pnml"}, stored, "", 0, {{"out.xml", typical_xml}}},
        {{"typical.pnml", "-o", "out.xml"}, stored, "", 0, {{"out.xml", typical_xml}}},
        {{"-to", "out.xml", "typical.pnml"}, time_line + stored, "", 0, {{"out.xml", typical_xml}}},
        // The name is printed as given.
        {{"-o", "./out.xml", "typical.pnml"},
         "Result stored in ./out.xml\n",
         "",
         0,
         {{"out.xml", typical_xml}}},
        // An existing file is overwritten.
        {{"-o", "order.pnml", "typical.pnml"}, "Result stored in order.pnml\n", "", 0},
        // Given twice, the last value wins and the first file is never written.
        {{"-o", "a.xml", "-o", "b.xml", "typical.pnml"},
         "Result stored in b.xml\n",
         "",
         0,
         {{"b.xml", typical_xml}}},
        {{"--output=a.xml", "typical.pnml", "-ob.xml"},
         "Result stored in b.xml\n",
         "",
         0,
         {{"b.xml", typical_xml}}},
        // An empty value: the set is neither printed nor stored; the other lines still come.
        {{"--output=", "typical.pnml"}, "", "", 0},
        {{"-o", "", "typical.pnml"}, "", "", 0},
        {{"-t", "-c", "--output=", "typical.pnml"}, time_line + checks_true, "", 0},
        {{"-o", "out.xml", "-o", "", "-s", "typical.pnml"}, typical_stats, "", 0},
    });
    // The overwritten file holds the set alone.
    const fs::path dir = make_work_dir();
    run_in(dir, {"-o", "order.pnml", "typical.pnml"});
    EXPECT_EQ(slurp(dir / "order.pnml"), typical_xml);
    fs::remove_all(dir);
}

TEST(Cli, InputThatCannotBeUsedEndsWithAnErrorAndNoOutput) {
    // The first line is the same whatever the cause; the second gives the cause.
    auto invalid = [](const std::string& name, const std::string& reason) {
        return "Error: The file " + name + " is not a valid PNML file\nReason: " + reason + "\n";
    };
    const std::string missing = "No such file or directory";
    // Nothing reaches standard output and no result file is written, whatever was asked for.
    std::vector<Case> cases = {
        {{"missing.pnml"}, "", invalid("missing.pnml", missing), 1},
        {{"-t", "-s", "-c", "missing.pnml"}, "", invalid("missing.pnml", missing), 1},
        {{"-o", "out.xml", "-c", "missing.pnml"}, "", invalid("missing.pnml", missing), 1},
        {{"not_xml.pnml"}, "", invalid("not_xml.pnml", "not XML (line {any}"), 1},
        {{"not_pnml.xml"}, "", invalid("not_pnml.xml", "no pnml/net/page element"), 1},
        {{"-tsc", "no_page.pnml"}, "", invalid("no_page.pnml", "no pnml/net/page element"), 1},
        {{"."}, "", invalid(".", "Is a directory"), 1},
    };
    // Content that the reader or the computation cannot handle.
    for (const char* name : {"bad_marking.pnml", "huge_marking.pnml", "negative_weight.pnml",
                             "coloured.pnml", "inhibitor.pnml"}) {
        cases.push_back({{name}, "", "Error: {any}\n", 1});
        cases.push_back({{"-t", "-s", "-c", "-o", "out.xml", name}, "", "Error: {any}\n", 1});
    }
    check_all(cases);
}

// Standard input ("-"), pipes named by a path (/dev/stdin, or /dev/fd/N as a process
// substitution gives it) and gzip-compressed files read like the plain file.
TEST(Cli, StandardInputPipesAndGzipReadLikeFiles) {
    const std::string typical = slurp(data_dir / "typical.pnml");
    const std::string compressed = slurp(data_dir / "typical.pnml.gz");
    const std::string invalid_stdin = "Error: The file - is not a valid PNML file\nReason: ";
    struct InputCase {
        std::string label;
        std::vector<std::string> args;
        std::optional<std::string> piped;  // bytes through a pipe; none: the file below
        std::string input_file;            // in the work directory; empty: /dev/null
        std::string out;
        std::string err;
        int status;
    };
    // Larger than a pipe's buffer, so that the input arrives in many reads.
    const std::string padded = typical + "<!-- " + std::string(1u << 20, 'x') + " -->\n";
    const std::vector<InputCase> cases = {
        {"- from a pipe", {"-"}, typical, "", typical_set, "", 0},
        {"- from a pipe, with report lines",
         {"-t", "-s", "-c", "-"},
         typical,
         "",
         typical_set + time_line + typical_stats + checks_true,
         "",
         0},
        {"- from a pipe, stored",
         {"-o", "out.xml", "-"},
         typical,
         "",
         "Result stored in out.xml\n",
         "",
         0},
        {"- from a long pipe", {"-"}, padded, "", typical_set, "", 0},
        {"/dev/stdin from a pipe", {"/dev/stdin"}, typical, "", typical_set, "", 0},
        {"/dev/fd/0 from a pipe", {"/dev/fd/0"}, typical, "", typical_set, "", 0},
        {"- from a file", {"-"}, std::nullopt, "typical.pnml", typical_set, "", 0},
        {"gzip file by name",
         {"-t", "typical.pnml.gz"},
         std::nullopt,
         "",
         typical_set + time_line,
         "",
         0},
        {"gzip through -", {"-"}, compressed, "", typical_set, "", 0},
        {"gzip file as standard input", {"-"}, std::nullopt, "typical.pnml.gz", typical_set, "", 0},
        {"gzip through /dev/stdin", {"/dev/stdin"}, compressed, "", typical_set, "", 0},
        // As gzip -d reads it: the members one after the other, here each holding half the
        // file.
        {"two gzip members in a row",
         {"typical-two-members.pnml.gz"},
         std::nullopt,
         "",
         typical_set,
         "",
         0},
        {"cut-off gzip data",
         {"-"},
         compressed.substr(0, compressed.size() / 2),
         "",
         "",
         invalid_stdin + "bad gzip data (unexpected end of input)\n",
         1},
        {"damaged gzip data",
         {"-"},
         compressed.substr(0, 10) + std::string(40, '\xff'),
         "",
         "",
         invalid_stdin + "bad gzip data ({any})\n",
         1},
        {"empty standard input",
         {"-"},
         std::nullopt,
         "",
         "",
         invalid_stdin + "not XML (line 0: {any})\n",
         1},
        {"text that is not XML",
         {"-"},
         "places: p1 p2\n",
         "",
         "",
         invalid_stdin + "not XML (line 1: {any})\n",
         1},
        {"XML without a page",
         {"-"},
         "<pnml><net id=\"n\"/></pnml>\n",
         "",
         "",
         invalid_stdin + "no pnml/net/page element\n",
         1},
        {"content errors name the input as given",
         {"-"},
         slurp(data_dir / "negative_weight.pnml"),
         "",
         "",
         "Error: -: arc {any}\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path dir = make_work_dir();
        program_run::Options options;
        options.piped = c.piped.has_value();
        options.pipe_content = c.piped.value_or("");
        if (!c.input_file.empty()) options.input_file = dir / c.input_file;
        const Outcome outcome = run_in(dir, c.args, options);
        expect_text(outcome.out, c.out, "stdout");
        expect_text(outcome.err, c.err, "stderr");
        EXPECT_EQ(outcome.signal, 0);
        EXPECT_EQ(outcome.status, c.status);
        if (c.status == 0 && c.args.front() == "-o") {
            EXPECT_EQ(slurp(dir / "out.xml"), typical_xml);
        } else {
            EXPECT_FALSE(fs::exists(dir / "out.xml"));
        }
        fs::remove_all(dir);
    }
}

// The program counts in 8 bits unless --tokens says otherwise, whatever the tests are built with.
TEST(Cli, EightBitLimitsAreReportedAsErrors) {
    check_all({
        {{"omega_weight.pnml"}, "", "Error: {any}\n", 1},
        {{"overflow.pnml"}, "", "Error: {any}overflow{any}\n", 1},
        {{"-t", "-s", "-c", "-o", "out.xml", "overflow.pnml"},
         "",
         "Error: {any}overflow{any}\n",
         1},
    });
}

TEST(Cli, UnwritableResultFileFailsBeforeTheComputation) {
    // No time or counter line: nothing was computed; and no file is left behind.
    const std::string reason = "Error: cannot write the result file ";
    check_all({
        {{"-o", "missing_dir/out.xml", "-c", "typical.pnml"},
         "",
         reason + "missing_dir/out.xml: No such file or directory\n",
         1},
        {{"-t", "-s", "-c", "-o", "missing_dir/out.xml", "typical.pnml"},
         "",
         reason + "missing_dir/out.xml: No such file or directory\n",
         1},
        {{"-t", "--output=typical.pnml/out.xml", "typical.pnml"},
         "",
         reason + "typical.pnml/out.xml: Not a directory\n",
         1},
        {{"-t", "-o", ".", "typical.pnml"}, "", reason + ".: Is a directory\n", 1},
        // A net that runs for minutes: the error comes at once, not at the time limit.
        {{"-t", "--timeout=60", "-o", "missing_dir/out.xml", slow_net},
         "",
         reason + "missing_dir/out.xml: No such file or directory\n",
         1},
    });
}

TEST(Cli, ResultFileThatIsTheInputIsRefused) {
    const fs::path dir = make_work_dir();
    fs::create_symlink("typical.pnml", dir / "link.xml");
    const std::string original = slurp(dir / "typical.pnml");
    const std::string relative = "../" + dir.filename().string() + "/typical.pnml";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-o", "typical.pnml", "typical.pnml"}, "typical.pnml"},
        {{"-t", "-s", "-c", "--output=./typical.pnml", "typical.pnml"}, "./typical.pnml"},
        {{"-o", relative, "typical.pnml"}, relative},
        {{"-t", "-o", "link.xml", "typical.pnml"}, "link.xml"},
        {{"-o", "typical.pnml", "link.xml"}, "typical.pnml"},
    };
    for (const auto& [args, name] : cases) {
        SCOPED_TRACE("tarnfold " + joined(args));
        const Outcome outcome = run_in(dir, args);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "Error: the result file " + name + " is the input file\n");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(slurp(dir / "typical.pnml"), original);
        EXPECT_TRUE(fs::is_symlink(dir / "link.xml"));
    }
    fs::remove_all(dir);
}

TEST(Cli, ResultFileThroughALinkReplacesTheFileItPointsTo) {
    const fs::path dir = make_work_dir();
    fs::create_directory(dir / "sub");
    std::ofstream(dir / "sub" / "result.xml") << "previous\n";
    fs::create_symlink("sub/result.xml", dir / "link.xml");
    const Outcome outcome = run_in(dir, {"-o", "link.xml", "typical.pnml"});
    EXPECT_EQ(outcome.out, "Result stored in link.xml\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.xml"));
    EXPECT_EQ(slurp(dir / "sub" / "result.xml"), typical_xml);
    EXPECT_EQ(names_in(dir / "sub"), (std::set<std::string>{"result.xml"}));
    fs::remove_all(dir);
}

TEST(Cli, FailedWriteKeepsThePreviousResultFile) {
    const fs::path dir = make_work_dir();
    const fs::path full = dir / "full";
    fs::create_directory(full);
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=16k") != 0) {
        const std::string why = std::strerror(errno);
        fs::remove_all(dir);
        GTEST_SKIP() << "cannot mount a small tmpfs: " << why;
    }
    std::ofstream(full / "out.xml") << "previous\n";
    {
        // Fill the file system to its last block.
        std::ofstream filler(full / "filler", std::ios::binary);
        const std::string block(512, 'x');
        while (filler.write(block.data(), block.size()).flush()) {
        }
    }
    const Outcome outcome = run_in(dir, {"-s", "-o", "full/out.xml", "order.pnml"});
    // The lines before the result file's still come; the stored line does not.
    EXPECT_EQ(outcome.out, order_stats);
    EXPECT_EQ(outcome.err,
              "Error: cannot write the result file full/out.xml: No space left on device\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(slurp(full / "out.xml"), "previous\n");
    EXPECT_EQ(names_in(full), (std::set<std::string>{"filler", "out.xml"}));
    umount2(full.c_str(), MNT_DETACH);
    fs::remove_all(dir);
}

TEST(Cli, TimeoutValueMustBeAPositiveNumber) {
    std::vector<Case> cases;
    for (const std::string value : {"0", "-1", "abc", "", "1s", " 2", "nan", "inf", "1e999"}) {
        cases.push_back({{"--timeout=" + value, "typical.pnml"},
                         "",
                         "Argument '" + value +
                             "' of flag 'timeout' is not a positive number of seconds\n{help}",
                         1});
    }
    cases.push_back({{"typical.pnml", "--timeout"},
                     "",
                     "Flag 'timeout' requires an argument but received none\n{help}",
                     1});
    // Valid limits leave a short run as it is.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--timeout=2"}, {"--timeout", "0.5"}, {"--timeout=1e3", "--progress"}}) {
        std::vector<std::string> with_net = args;
        with_net.push_back("typical.pnml");
        cases.push_back({with_net, typical_set, "", 0});
    }
    check_all(cases);
}

TEST(Cli, TimeLimitEndsALongRunWithoutResult) {
    check({{"-t", "-s", "-c", "--timeout=1.5", "-o", "out.xml", slow_net},
           "",
           "Error: time limit of 1.5 s reached after {any} nodes\n",
           1});
    const Outcome outcome = run({"--timeout=0.5", slow_net});
    EXPECT_TRUE(std::regex_match(
        outcome.err, std::regex("Error: time limit of 0.5 s reached after [1-9][0-9]* nodes\n")))
        << outcome.err;
}

TEST(Cli, ProgressGoesToStderrAndIsClearedBeforeTheReport) {
    const fs::path dir = make_work_dir();
    // A run of a few seconds that ends with its report.
    RunningProgram finished(dir, {"--progress", "--acc", "-s", "--output=", medium_net});
    const Outcome report = finished.finish();
    EXPECT_EQ(report.status, 0);
    EXPECT_TRUE(std::regex_match(report.out, std::regex("Nb wait: [0-9]+\nNb accelerated: [0-9]+\n"
                                                        "Nb nodes: [0-9]+\nNb min. cover. set: "
                                                        "[0-9]+\n")))
        << report.out;
    EXPECT_TRUE(std::regex_match(report.err, std::regex("(" + status_line + ")+" + cleared)))
        << report.err;

    RunningProgram stopped(dir, {"--progress", "--timeout=2.5", slow_net});
    const Outcome limit = stopped.finish();
    EXPECT_EQ(limit.status, 1);
    EXPECT_EQ(limit.out, "");
    EXPECT_TRUE(std::regex_match(
        limit.err, std::regex("(" + status_line + ")+" + cleared +
                              "Error: time limit of 2.5 s reached after [0-9]+ nodes\n")))
        << limit.err;
    fs::remove_all(dir);
}

TEST(Cli, InterruptsEndTheRunCleanly) {
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        for (const bool progress : {true, false}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + (progress ? " with" : " without") +
                         " --progress");
            const fs::path dir = make_work_dir();
            const std::set<std::string> before = names_in(dir);
            std::vector<std::string> args = {"-t", "-s", "-o", "out.xml", slow_net};
            if (progress) args.insert(args.begin(), "--progress");
            RunningProgram program(dir, args);
            // The status line shows that the computation runs; without it, the computation is
            // well under way after a second.
            if (progress) {
                ASSERT_TRUE(program.wait_for("nodes"));
            } else {
                usleep(1000 * 1000);
            }
            program.send(signal);
            const Outcome outcome = program.finish();
            EXPECT_EQ(outcome.status, status);
            EXPECT_EQ(outcome.out, "");
            const std::string message = "Interrupted after [1-9][0-9]* nodes\n";
            EXPECT_TRUE(std::regex_match(
                outcome.err,
                std::regex(progress ? "(" + status_line + ")+" + cleared + message : message)))
                << outcome.err;
            EXPECT_EQ(names_in(dir), before) << "no result file, no temporary file";
            fs::remove_all(dir);
        }
    }
}

TEST(Cli, ManPageListsEveryOptionOfTheHelpScreen) {
    const fs::path man_page = fs::path(TARNFOLD_TEST_DATA) / ".." / ".." / "doc" / "tarnfold.1";
    ASSERT_TRUE(fs::exists(man_page)) << man_page;
    // Drop roff font changes and write escaped hyphens plainly.
    std::string text = std::regex_replace(slurp(man_page), std::regex(R"(\\f[BIRP])"), "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");

    std::vector<std::string> options;
    static const std::regex option(R"(^-{1,2}[A-Za-z_]+(-[A-Za-z_]+)*)");
    for (const auto& line : lines_of(help_screen())) {
        if (first_word(line).empty() || first_word(line)[0] != '-') continue;
        // The entry part ends at the first run of two spaces (or the line end).
        const auto start = line.find_first_not_of(' ');
        const std::string entry = line.substr(start, line.find("  ", start) - start);
        std::istringstream words(entry);
        for (std::string word; words >> word;) {
            std::smatch match;
            if (std::regex_search(word, match, option)) options.push_back(match.str());
        }
    }
    ASSERT_EQ(options.size(), 31u);
    for (const auto& name : options) {
        const std::regex listed("(^|[^-A-Za-z_])" + name + "([^-A-Za-z_]|$)");
        EXPECT_TRUE(std::regex_search(text, listed)) << name << " is missing from " << man_page;
    }
}

// The bounds and the answers of the coverability queries, per net; move200.pnml moves 200 tokens,
// which 8-bit counts read as omega, with a note, and 16-bit counts keep.
const std::string order_bounds =
    "Bound of p0: 1\nBound of p1: 1\nBound of p2: 1\nNet is bounded: true\n";
const std::string typical_bounds = "Bound of p1: 1\nBound of p2: w\nNet is bounded: false\n";
const std::string move200_bounds = "Bound of p1: w\nBound of p2: w\nNet is bounded: false\n";
const std::string move200_bounds_16 = "Bound of p1: 200\nBound of p2: 200\nNet is bounded: true\n";
const std::string move200_note =
    "Note: initial marking 200 of place p1 read as omega; --tokens=16 or 32 keeps it finite\n";

TEST(Cli, BoundsAndCoverLinesEndTheReport) {
    check_all({
        {{"--bounds", "order.pnml"}, bfs_order + order_bounds, "", 0},
        {{"--bounds", "typical.pnml"}, typical_set + typical_bounds, "", 0},
        {{"--bounds", "empty_page.pnml"}, "\nNet is bounded: true\n", "", 0},
        // An empty result file name keeps the set, 201 markings under wider counts, quiet.
        {{"--bounds", "--output=", "move200.pnml"}, move200_bounds, move200_note, 0},
        {{"--bounds", "--output=", "--tokens=16", "move200.pnml"}, move200_bounds_16, "", 0},
        // p2 is covered only through its omega; the answers keep the order of the queries.
        {{"--cover=p2=w", "--cover=p1=1,p2=100", "--cover=p1=2", "--cover", "p2=0,p1=1",
          "typical.pnml"},
         typical_set + "Coverable p2=w: true\nCoverable p1=1,p2=100: true\nCoverable p1=2: false\n"
                       "Coverable p2=0,p1=1: true\n",
         "",
         0},
        {{"--cover=p1=1,p2=1", "--cover=p2=1", "--cover=p0=01", "--cover=p0=w", "order.pnml"},
         bfs_order + "Coverable p1=1,p2=1: false\nCoverable p2=1: true\nCoverable p0=01: true\n"
                     "Coverable p0=w: false\n",
         "",
         0},
        // 200 tokens never fill both places beyond 100, but omega does.
        {{"--cover=p1=101,p2=100", "--output=", "move200.pnml"},
         "Coverable p1=101,p2=100: true\n",
         move200_note,
         0},
        {{"--cover=p1=101,p2=100", "--output=", "--tokens=16", "move200.pnml"},
         "Coverable p1=101,p2=100: false\n",
         "",
         0},
        // After every other line, whatever the order of the options.
        {{"--cover=p2=w", "--bounds", "-c", "-s", "-o", "out.xml", "-t", "typical.pnml"},
         time_line + typical_stats + "Result stored in out.xml\n" + checks_true + typical_bounds +
             "Coverable p2=w: true\n",
         "",
         0,
         {{"out.xml", typical_xml}}},
    });
}

TEST(Cli, CoverQueriesThatDoNotFitTheNetStopTheRunBeforeComputing) {
    // The program's default counts are 8 bits wide, whatever the tests are built with.
    const std::string beyond = "127";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"p9=1", "no place has the id p9"},
        {"p1=1,P2=1", "no place has the id P2"},
        {"p1=1,p1=1", "place p1 is named twice"},
        {"p1", "\"p1\" is not of the form ID=N"},
        {"", "\"\" is not of the form ID=N"},
        {"p1=1;p2=1", "\"p1=1;p2=1\" is not of the form ID=N"},
        {"p1=1,", "\"\" is not of the form ID=N"},
        {"p1=x", "the count \"x\" of place p1 is neither a number nor w"},
        {"p1=-1", "the count \"-1\" of place p1 is neither a number nor w"},
        {"p1=" + beyond, "the count " + beyond + " of place p1 is too large: {any}"},
        {"p2=100000000000000000000",
         "the count 100000000000000000000 of place p2 is too large: {any}"},
    };
    std::vector<Case> runs;
    for (const auto& [query, message] : cases) {
        const std::string error = "Error: --cover=" + query + ": " + message + "\n";
        runs.push_back({{"--cover=" + query, "typical.pnml"}, "", error, 1});
        // Nothing is computed: no line, no result file, whatever else was asked for.
        runs.push_back({{"-t", "-s", "-c", "--bounds", "-o", "out.xml", "--json=-", "--cover=p1=1",
                         "--cover=" + query, "typical.pnml"},
                        "",
                        error,
                        1});
    }
    // The net is read first, so an unusable file is reported instead.
    runs.push_back({{"--cover=p9=1", "missing.pnml"},
                    "",
                    "Error: The file missing.pnml is not a valid PNML file\nReason: No such file "
                    "or directory\n",
                    1});
    check_all(runs);
}

// The parts of the JSON document that the text report of a run with -s, -c and --bounds shows
// as well, read from that report.
nlohmann::json answers_of_text(const std::string& text) {
    using nlohmann::json;
    const auto value_of = [](const std::string& word) {
        return word == "w" ? json("w") : json(std::stoll(word));
    };
    const auto after = [](const std::string& line, const std::string& label) {
        return line.compare(0, label.size(), label) == 0 ? line.substr(label.size()) : "";
    };
    json answers = {{"set", json::array()},     {"stats", json::object()},
                    {"checks", json::object()}, {"places", json::array()},
                    {"bounds", json::array()},  {"cover", json::array()}};
    bool in_set = true;
    for (const std::string& line : lines_of(text)) {
        in_set = in_set && line.rfind("Nb wait: ", 0) != 0;
        const std::string bound = after(line, "Bound of ");
        const std::string coverable = after(line, "Coverable ");
        if (in_set) {
            json marking = json::array();
            std::istringstream words(line);
            for (std::string word; words >> word;) marking.push_back(value_of(word));
            answers["set"].push_back(marking);
        } else if (line.rfind("Nb ", 0) == 0) {
            const std::string label = line.substr(3, line.find(':') - 3);
            const std::string key = label == "min. cover. set" ? "min_cover_set" : label;
            answers["stats"][key] = std::stoll(line.substr(line.find(':') + 2));
        } else if (!after(line, "Result is an antichain: ").empty()) {
            answers["checks"]["antichain"] = after(line, "Result is an antichain: ") == "true";
        } else if (!after(line, "Result is a covering set: ").empty()) {
            answers["checks"]["covering_set"] = after(line, "Result is a covering set: ") == "true";
        } else if (!bound.empty()) {
            answers["places"].push_back(bound.substr(0, bound.rfind(": ")));
            answers["bounds"].push_back(value_of(bound.substr(bound.rfind(": ") + 2)));
        } else if (!after(line, "Net is bounded: ").empty()) {
            answers["bounded"] = after(line, "Net is bounded: ") == "true";
        } else if (!coverable.empty()) {
            answers["cover"].push_back(
                {{"query", coverable.substr(0, coverable.rfind(": "))},
                 {"coverable", coverable.substr(coverable.rfind(": ") + 2) == "true"}});
        }
    }
    return answers;
}

TEST(Cli, JsonDocumentAgreesWithTheTextReportOfTheSameRun) {
    using nlohmann::json;
    const std::vector<std::pair<std::string, std::vector<std::string>>> nets = {
        {"typical.pnml", {"--cover=p2=w", "--cover=p1=2"}},
        {"order.pnml", {"--cover=p1=1,p2=1", "--cover=p0=1"}},
        {"move200.pnml", {"--cover=p1=101,p2=100"}},
        {"empty_page.pnml", {}},
    };
    for (const auto& [net, queries] : nets) {
        for (const std::vector<std::string>& variant : {std::vector<std::string>{},
                                                        {"-d", "--acc", "--no_isdom", "--no_prune"},
                                                        {"--tokens=16"}}) {
            const bool wide = !variant.empty() && variant.front() == "--tokens=16";
            SCOPED_TRACE(net + " " + joined(variant));
            std::vector<std::string> args = {"-s", "-c", "--bounds"};
            args.insert(args.end(), variant.begin(), variant.end());
            args.insert(args.end(), queries.begin(), queries.end());
            args.push_back("--json=answer.json");
            args.push_back(net);
            const fs::path dir = make_work_dir();
            const Outcome text_run = run_in(dir, args);
            ASSERT_EQ(text_run.status, 0) << text_run.err;
            EXPECT_EQ(text_run.err, net == "move200.pnml" && !wide ? move200_note : "");
            const json from_file = json::parse(slurp(dir / "answer.json"));
            const json from_text = answers_of_text(text_run.out);
            for (const char* key : {"set", "stats", "checks", "places", "bounds", "bounded"}) {
                EXPECT_EQ(from_file[key], from_text[key]) << key;
            }
            EXPECT_EQ(from_file.value("cover", json::array()), from_text["cover"]);
            EXPECT_EQ(from_file["version"], "1.0.3");
            EXPECT_EQ(from_file["file"], net);
            EXPECT_EQ(from_file["tokens"], wide ? 16 : 8);
            const bool defaults = variant.empty() || wide;
            EXPECT_EQ(from_file["options"]["traversal"],
                      defaults ? "breadth-first" : "depth-first");
            EXPECT_EQ(from_file["options"]["accelerate"], defaults ? "walk" : "index");
            EXPECT_GE(from_file["time_s"].get<double>(), 0.0);

            // On standard output the document is all there is, one line, and the same.
            args.end()[-2] = "--json=-";
            const Outcome json_run = run_in(dir, args);
            EXPECT_EQ(json_run.status, 0);
            EXPECT_EQ(json_run.err, text_run.err);
            EXPECT_EQ(json_run.out.find('\n'), json_run.out.size() - 1);
            json from_stdout = json::parse(json_run.out);
            json expected = from_file;
            from_stdout.erase("time_s");
            expected.erase("time_s");
            EXPECT_EQ(from_stdout, expected);
            fs::remove_all(dir);
        }
    }
}

TEST(Cli, JsonDocumentHoldsOnlyTheAnswersAskedFor) {
    using nlohmann::json;
    const fs::path dir = make_work_dir();
    const Outcome outcome = run_in(dir, {"--json", "-", "-o", "out.xml", "typical.pnml"});
    EXPECT_EQ(outcome.status, 0);
    // The result file is still stored, without its line.
    EXPECT_EQ(slurp(dir / "out.xml"), typical_xml);
    const json document = json::parse(outcome.out);
    std::vector<std::string> keys;
    for (const auto& item : document.items()) keys.push_back(item.key());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"file", "options", "places", "set", "stats", "time_s",
                                              "tokens", "version"}));
    EXPECT_EQ(document["set"], json::parse(R"([[1, "w"]])"));
    fs::remove_all(dir);
    // An empty name asks for no document.
    check({{"--json=", "-s", "typical.pnml"}, typical_set + typical_stats, "", 0});
}

TEST(Cli, UnwritableJsonFileIsAnError) {
    check_all({
        {{"--json=missing_dir/answer.json", "typical.pnml"},
         "",
         "Error: cannot write the JSON file missing_dir/answer.json: No such file or directory\n",
         1},
        {{"-t", "-s", "-c", "--bounds", "--json=typical.pnml/answer.json", "typical.pnml"},
         "",
         "Error: cannot write the JSON file typical.pnml/answer.json: Not a directory\n",
         1},
        // Like the result file, the document never replaces the input.
        {{"--json=typical.pnml", "typical.pnml"},
         "",
         "Error: the JSON file typical.pnml is the input file\n",
         1},
        // With the document on standard output, a result file that cannot be written is all
        // there is to say.
        {{"--json=-", "-s", "-o", "missing_dir/out.xml", "typical.pnml"},
         "",
         "Error: cannot write the result file missing_dir/out.xml: No such file or directory\n",
         1},
    });
}

}  // namespace
