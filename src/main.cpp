/*
 * Turns the command line into a RunRequest, runs it at the chosen token width and maps every
 * outcome handled here to an exit status. Parsing comes first, then the checks of the option
 * values, then the copying of the choices into the request, whose sub-structures are filled
 * through references. Only when an input is named is the memory limit applied and run_request
 * called, which picks the template instantiation for the width. Command-line errors print the help
 * screen on standard error, while failures of the run print one message only.
 */
#include "main.h"

#include <unistd.h>

#include <args.hxx>
#include <cstdint>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>

#include "memorylimit.h"
#include "runlimits.h"

namespace tarnfold {

namespace {
const char* const description = "Compute the minimal coverability set of a Petri net";

const char* const epilog =
    "This application performs the fast computation of the minimal coverability set of Petri "
    "nets using the monotone pruning algorithm proposed in the article:\n"
    "| Minimal Coverability Set for Petri Nets: Karp and Miller Algorithm\n"
    "| with Pruning\n"
    "| Pierre-Alain Reynier and Frederic Servais\n"
    "| Fundamenta Informaticae, 122(1-2), pages 1-30, IOS Press, 2013\n"
    "| DOI: 10.3233/FI-2013-781\n"
    "The input files must be place/transition (P/T) Petri nets stored in the Petri Net Markup "
    "Language (PNML) file format defined by the standard ISO/IEC 15909 Part 2. See "
    "http://www.pnml.org for details about this format.\n"
    "By default, the computed minimal coverability set is outputted to stdout in a text format "
    "where each line represents one of the omega-markings of the set. For each omega-marking, "
    "the line gives the values of the number of tokens in every places of the Petri net "
    "seperated by spaces, using the same order for places as the one used in the input PNML "
    "file. The letter w represents the value omega.\n"
    "Alternatively, using the -o option, the result can been stored in a chosen XML file.\n"
    "As an improvement over the original monotone pruning algorithm proposed in the paper cited "
    "above, this implementation can use a datastructure called OrderedTuples that is taylored "
    "to speed-up the computation of some key steps of the algorithm. Its use can be turned on "
    "or off for the different steps that it can handle using the corresponding options.\n"
    "The number of tokens is internaly represented as 8 bits signed integers and the value "
    "omega is represented as the maximal available value (ie. 127). When reading the input PNML "
    "file, any initial marking in a place that is greater than or equal to 127 is considered to "
    "be omega.\n"
    "If this is too limitating for your use, you can recompile the application with an "
    "appropriate type for the number of tokens (see the file marking) and an adapted limit "
    "value representing omega in the PNML file reader (see the file pnmlreader).\n";

void configure_help(args::ArgumentParser& parser) {
    // The library would put {OPTIONS} after the positional; the program text carries it instead.
    parser.Prog("Usage: tarnfold {OPTIONS}");
    // The program text already carries {OPTIONS}; with the library's own listing of the options it
    // would show them twice.
    parser.helpParams.showProglineOptions = false;
    parser.helpParams.progindent = 0;
    parser.helpParams.descriptionindent = 0;
    parser.helpParams.flagindent = 2;
    parser.helpParams.helpindent = 17;
    parser.helpParams.showTerminator = false;
}

// Reports a failure that ends the run; the reader's own message for an unusable file already
// carries the prefix.
int report_failure(const std::string& message) {
    // A message shorter than the prefix simply compares unequal, so no length check is needed.
    // "out of memory" becomes "Error: out of memory", while a message that already begins with
    // "Error: " is printed unchanged.
    const std::string prefix = "Error: ";
    std::cerr << (message.compare(0, prefix.size(), prefix) == 0 ? "" : prefix) << message
              << std::endl;
    return 1;
}

// The token width that --tokens names, or 0 when it names none.
int token_bits_of(const std::string& text) {
    // The text is compared with the decimal form of each width instead of being converted, so
    // nothing can overflow or throw. "16" gives 16, while "016", "+16" and "16 " all give 0.
    for (const int bits : {8, 16, 32}) {
        if (text == std::to_string(bits)) return bits;
    }
    return 0;
}

// A command-line error: the message and the help screen on standard error, status 1.
int usage_error(const args::ArgumentParser& parser, const std::string& message) {
    std::cerr << message << std::endl;
    parser.Help(std::cerr);
    return 1;
}

// Converts the value of --timeout. It reports a bad value as the ParseError that the library
// itself uses, so it must be called inside the try block around ParseCLI, whose handler turns that
// into a usage error.
double time_limit_of(const std::string& text) {
    const std::optional<double> seconds = parse_seconds(text);
    if (!seconds) {
        throw args::ParseError("Argument '" + text +
                               "' of flag 'timeout' is not a positive number of seconds");
    }
    return *seconds;
}
}  // namespace

// Returns the exit status of the process: 0 for help, for the version and for a missing input, 1
// for a command-line error or a failed run, and otherwise what the run or its RunStopped gives.
// The options register themselves with the parser as they are constructed, so they must all exist
// before ParseCLI and outlive the reads of their values.
int parse_args_and_compute(int argc, char** argv) {
    args::ArgumentParser parser(description, epilog);
    configure_help(parser);

    args::HelpFlag help(parser, "help", "Display this help menu", {'h', "help"});
    args::Flag version_flag(parser, "version", "Display the version number of the executable",
                            {'v', "version"});
    args::Flag time(parser, "time", "Display the computation time", {'t', "time"});
    args::Flag stats(parser, "stats", "Display the algorithm stats", {'s', "stats"});
    args::ValueFlag<std::string> output(parser, "filename",
                                        "Store the computed minimal coverability set in an XML "
                                        "file instead of outputting it to stdout",
                                        {'o', "output"}, "");
    args::Flag check(parser, "check", "Perform sanity check on the result", {'c', "check"});

    // Two flags of an AtMostOne group, such as --bfs with --dfs, make ParseCLI throw a
    // ValidationError. The code that copies the choices therefore never meets both flags of a
    // group.
    args::Group traversal(parser, "Traversal:", args::Group::Validators::AtMostOne);
    args::Flag bfs(traversal, "bfs", "Breadth-first traversal (default)", {'b', "bfs"});
    args::Flag dfs(traversal, "dfs", "Depth-first traversal", {'d', "dfs"});
    args::Flag adaptive(
        traversal, "adaptive",
        "Adaptive traversal: a probe for omegas takes four turns to each breadth-first one",
        {'a', "adaptive"});
    args::Group acc_group(parser, "accelerate():", args::Group::Validators::AtMostOne);
    args::Flag acc(acc_group, "acc", "Use OrderedTuples to implement accelerate()", {"acc"});
    args::Flag no_acc(acc_group, "no_acc",
                      "Don't use OrderedTuples to implement accelerate() (default)", {"no_acc"});
    args::Group isdom_group(parser, "is_dominated():", args::Group::Validators::AtMostOne);
    args::Flag isdom(isdom_group, "isdom",
                     "Use OrderedTuples to implement is_dominated() (default)", {"isdom"});
    args::Flag no_isdom(isdom_group, "no_isdom",
                        "Don't use OrderedTuples to implement is_dominated()", {"no_isdom"});
    args::Group prune_group(parser, "prune():", args::Group::Validators::AtMostOne);
    args::Flag prune(prune_group, "prune", "Use OrderedTuples to implement prune() (default)",
                     {"prune"});
    args::Flag no_prune(prune_group, "no_prune", "Don't use OrderedTuples to implement prune()",
                        {"no_prune"});

    args::Group resources(parser, "Resources:");
    args::ValueFlag<std::string> max_memory(
        resources, "SIZE",
        "Stop with \"out of memory\" when the run would need more than SIZE bytes (suffix "
        "K, M or G; default: the memory available at the start)",
        {"max-memory"});
    args::Group answers_group(parser, "Answers:");
    args::Flag bounds(answers_group, "bounds",
                      "Display the bound of every place (w: unbounded) and whether the net is "
                      "bounded",
                      {"bounds"});
    args::ValueFlagList<std::string> cover(
        answers_group, "M",
        "Display whether the marking M is coverable: ID=N pairs separated by commas, N a count "
        "or w, places not named need 0; may be given several times",
        {"cover"});
    args::ValueFlag<std::string> json(answers_group, "FILE",
                                      "Write the whole answer as a JSON document to FILE (- for "
                                      "stdout, in place of the text report)",
                                      {"json"});
    args::Group long_runs(parser, "Long runs:");
    args::Flag progress(long_runs, "progress",
                        "Show a status line on stderr while the computation runs (default when "
                        "stderr is a terminal)",
                        {"progress"});
    args::ValueFlag<std::string> timeout(
        long_runs, "seconds", "Stop the computation after that many seconds", {"timeout"});

    args::Group token_counts(parser, "Token counts:");
    args::ValueFlag<std::string> tokens(token_counts, "BITS",
                                        "Width of the token counts: 8 (default), 16 or 32 bits; "
                                        "omega is the largest count of the width",
                                        {"tokens"});

    // Not marked as required, so parsing succeeds without it; the missing name is dealt with after
    // the option values have been checked.
    args::Positional<std::string> input(parser, "filename",
                                        "filename of the input P/T Petri net (PNML file)", "");

    RunRequest request;
    // A reference into the request: what is set through it, here and further down, reaches
    // run_request without a copy back.
    RunMonitorParam& run = request.monitor;
    try {
        parser.ParseCLI(argc, argv);
        if (timeout) run.time_limit = time_limit_of(args::get(timeout));
    } catch (const args::Help&) {
        // Help that was asked for is a normal answer: standard output and status 0, unlike the
        // help screen that follows a usage error.
        parser.Help(std::cout);
        return 0;
    } catch (const args::ParseError& e) {
        return usage_error(parser, e.what());
    } catch (const args::ValidationError& e) {
        return usage_error(parser, e.what());
    }

    // Tested after parsing but before the other values are checked: -v with --tokens 9 still
    // prints the version and returns 0, while -v with --bfs and --dfs together has already failed
    // in ParseCLI.
    if (version_flag) {
        std::cout << version << std::endl;
        return 0;
    }

    // Zero stands for no limit: the call that applies the limit is then skipped. A size given with
    // --max-memory replaces the default altogether.
    std::uint64_t memory_limit = MemoryLimit::default_limit();
    if (max_memory) {
        const auto bytes = MemoryLimit::parse_size(args::get(max_memory));
        if (!bytes) {
            return usage_error(parser, "Invalid size for --max-memory: " + args::get(max_memory) +
                                           " (bytes, with an optional suffix K, M or G)");
        }
        memory_limit = *bytes;
    }

    if (tokens) {
        request.token_bits = token_bits_of(args::get(tokens));
        // Zero must be stopped here: run_request sends every width other than 16 and 32 to the
        // 8-bit instantiation, so a mistyped width would otherwise run with 8 bits unnoticed.
        // Without --tokens the request keeps the width it was constructed with.
        if (request.token_bits == 0) {
            return usage_error(
                parser, "Invalid width for --tokens: " + args::get(tokens) + " (8, 16 or 32)");
        }
    }

    AlgorithmChoices& params = request.algorithm;
    // Stays true with --adaptive too, so the two fields are not exclusive: -d gives false and
    // false, -a gives true and true, and neither flag gives true and false.
    params.breadth_first = !dfs;
    params.adaptive = static_cast<bool>(adaptive);
    // The defaults differ: accelerate() uses OrderedTuples only on request, whereas the two steps
    // below use them unless told not to. Hence --isdom and --prune only spell out the default and
    // are not read here.
    params.ot_accelerate = acc && !no_acc;
    params.ot_is_dominated = !no_isdom;
    params.ot_prune = !no_prune;

    DisplayParam& display = request.display;
    display.display_time = time;
    display.display_stats = stats;
    display.sanity_check = check;

    std::string& output_filename = request.output_filename;
    if (output) {
        // A chosen output file takes the place of the set on standard output; the time, the
        // statistics and the check keep their own switches.
        display.display_result = false;
        output_filename = args::get(output);
    }

    AnswerParam& answers = request.answers;
    answers.bounds = bounds;
    // The queries are passed on as text, in the order given, because a CoverQuery can be built
    // only once the net and its place ids are known.
    answers.cover = args::get(cover);
    answers.json_filename = args::get(json);
    // isatty returns 1 only for a terminal. The flag thus serves to force the status line when
    // standard error is redirected; on a terminal it changes nothing.
    run.show_progress = progress || isatty(STDERR_FILENO) == 1;

    // Comes after the checks above, so a wrong option value is reported as an error even when no
    // input is named.
    if (!input) {
        parser.Help(std::cout);
        return 0;
    }
    // Applied only once a run is certain, and before run_request, so that reading the net comes
    // under the limit as well as the computation.
    if (memory_limit != 0) MemoryLimit::apply(memory_limit);
    request.input_filename = args::get(input);
    try {
        return run_request(request);
    } catch (const RunStopped& stop) {
        // A stopped run brings its own message and status, so it is printed without the "Error: "
        // prefix and need not end with status 1.
        std::cerr << stop.message() << std::endl;
        return stop.exit_status();
    } catch (const std::bad_alloc&) {
        // This handler must stand before the one for std::exception, the base class of
        // std::bad_alloc, which would otherwise catch it and print the library's text in place of
        // "out of memory".
        return report_failure("out of memory");
    } catch (const std::exception& e) {
        return report_failure(e.what());
    }
}

// The width is a template argument, fixed when the program is compiled, so the value known only at
// run time has to select among the three instantiations here.
int run_request(const RunRequest& request) {
    switch (request.token_bits) {
        case 16:
            return run_with_token_width<16>(request);
        case 32:
            return run_with_token_width<32>(request);
        default:
            return run_with_token_width<8>(request);
    }
}

}  // namespace tarnfold

int main(int argc, char** argv) {
    return tarnfold::parse_args_and_compute(argc, argv);
}
