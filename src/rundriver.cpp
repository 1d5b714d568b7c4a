#include "rundriver.h"

#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "coverquery.h"
#include "jsonreport.h"
#include "markingscollection.h"
#include "mincoversetcomputer.h"
#include "placebounds.h"
#include "runmonitor.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

namespace {
// For a signed type, digits leaves out the sign bit, so 7 + 1 gives 8 for a one-byte count.
constexpr int token_bits = std::numeric_limits<token_t>::digits + 1;

int report_failure(const std::string& message) {
    std::cerr << "Error: " << message << std::endl;
    return 1;
}

// The message of a step that failed, or empty.
std::string failure_of(const std::function<void()>& step) {
    // Only std::runtime_error and its subclasses become text; anything else, such as
    // std::bad_alloc, passes through to the caller.
    try {
        step();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

void print_line(const std::string& label, const std::string& value) {
    std::cout << label << value << std::endl;
}

// The widths above this one whose finite counts reach `count`, as "16 or 32".
std::vector<int> wider_widths_holding(long long count) {
    std::vector<int> widths;
    // The comparison is strict because the largest value of a width is omega there, not a finite
    // count. In an 8-bit build, 200 gives 16 and 32, while 32767 gives only 32.
    if (token_bits < 16 && count < std::numeric_limits<std::int16_t>::max()) widths.push_back(16);
    if (token_bits < 32 && count < std::numeric_limits<std::int32_t>::max()) widths.push_back(32);
    return widths;
}

std::string count_text(token_t count) {
    // std::to_string promotes a one-byte count to int, so it comes out as a number and not as a
    // character.
    return count == omega ? "w" : std::to_string(count);
}

// The lines of --bounds and --cover, the last of the report.
// `bounds` are there when --bounds asks for them.
void print_answers(const PetriNet& net, const std::optional<PlaceBounds>& bounds,
                   const std::vector<CoverQuery>& queries, const std::vector<bool>& coverable) {
    if (bounds) {
        for (std::size_t i = 0; i < net.places.size(); ++i) {
            print_line("Bound of " + net.places[i].id + ": ", count_text(bounds->bounds.tokens[i]));
        }
        print_line("Net is bounded: ", bounds->is_bounded() ? "true" : "false");
    }
    for (std::size_t k = 0; k < queries.size(); ++k) {
        print_line("Coverable " + queries[k].text + ": ", coverable[k] ? "true" : "false");
    }
}

MonotonePruningParam pruning_param(const AlgorithmChoices& choices) {
    MonotonePruningParam params;
    params.breadth_first = choices.breadth_first;
    params.ot_accelerate = choices.ot_accelerate;
    params.ot_is_dominated = choices.ot_is_dominated;
    params.ot_prune = choices.ot_prune;
    params.adaptive = choices.adaptive;
    return params;
}
}  // namespace

RunDriver::RunDriver(RunRequest request) : request_(std::move(request)) {}

int RunDriver::run() const {
    const std::string& input_filename = request_.input_filename;
    const AnswerParam& answers = request_.answers;
    // A run of hours must not end in a result file that cannot be written, nor overwrite its
    // own input.
    std::optional<OutputFile> result_file;
    if (!request_.output_filename.empty()) {
        result_file.emplace("result file", request_.output_filename);
        result_file->refuse_same_file_as(input_filename);
        result_file->check_writable();
    }
    std::optional<OutputFile> json_file;
    // "-" sends the document to standard output, so there is no file to check; an empty name means
    // no JSON at all.
    if (!answers.json_filename.empty() && answers.json_filename != "-") {
        json_file.emplace("JSON file", answers.json_filename);
        json_file->refuse_same_file_as(input_filename);
        json_file->check_writable();
    }

    RunMonitor monitor(request_.monitor, std::cerr);
    PnmlReader reader;
    const PetriNet net = reader.read(input_filename, pnml_omega_limit);
    // A query that does not fit the net is a mistake on the command line: no computation for it.
    std::vector<CoverQuery> queries;
    for (const std::string& text : answers.cover) queries.emplace_back(text, net);
    // The notes go to standard error, so they do not mix with a report or JSON document on
    // standard output.
    for (const std::string& note : omega_notes(reader.read_as_omega)) {
        std::cerr << note << std::endl;
    }
    try {
        // An overflow carries only the position of its place. It is turned into a message here,
        // where the net is still at hand to give the place's id.
        return compute_and_report(net, queries, monitor, result_file, json_file);
    } catch (const TokenOverflow& overflow) {
        throw std::overflow_error(overflow_message(overflow, net));
    }
}

int RunDriver::compute_and_report(const PetriNet& net, const std::vector<CoverQuery>& queries,
                                  RunMonitor& monitor, std::optional<OutputFile>& result_file,
                                  std::optional<OutputFile>& json_file) const {
    const std::string& output_filename = request_.output_filename;
    const DisplayParam& display = request_.display;
    const AnswerParam& answers = request_.answers;
    const MonotonePruningParam params = pruning_param(request_.algorithm);
    MinCoverSetComputer computer(net);
    computer.monitor = &monitor;
    const MarkingsCollection result = computer.compute(params);
    monitor.clear_status();
    monitor.stop_if_interrupted(computer.nb_nodes);

    // Whatever may still fail (the file, an allocation in the checks) happens before the
    // report starts, so that a failure leaves no partial report on standard output.
    std::string store_failure;
    if (result_file) {
        store_failure = failure_of(
            [&] { result_file->write([&result](std::ostream& os) { result.write(os); }); });
    }
    const bool stored = store_failure.empty();
    const bool check = display.sanity_check && stored;
    const bool antichain = check && result.is_antichain();
    const bool covering = check && result.is_covering_set(net);
    // Only when asked for: on a set of millions of markings they take a pass over all of them.
    std::optional<PlaceBounds> bounds;
    if (answers.bounds) bounds.emplace(result, net.places.size());
    std::vector<bool> coverable;
    for (const CoverQuery& query : queries) coverable.push_back(query.is_coverable_in(result));

    std::optional<JsonReport> report;
    std::string json_failure;
    if (!answers.json_filename.empty() && stored) {
        report.emplace(version, request_.input_filename, net, params, computer, result);
        if (check) report->add_checks(antichain, covering);
        if (bounds) report->add_bounds(*bounds);
        for (std::size_t k = 0; k < queries.size(); ++k)
            report->add_cover(queries[k], coverable[k]);
        if (json_file) {
            json_failure = failure_of(
                [&] { json_file->write([&report](std::ostream& os) { report->write(os); }); });
        }
    }
    // An interrupt up to here ends the run without a result file; from here on it ends the
    // process at once.
    monitor.finish();
    monitor.stop_if_interrupted(computer.nb_nodes);
    if (result_file && stored) store_failure = failure_of([&] { result_file->commit(); });
    if (json_file && report && json_failure.empty()) {
        json_failure = failure_of([&] { json_file->commit(); });
    }

    // The document on standard output replaces the text report, so a result file that could
    // not be written is all there is to say then.
    if (answers.json_filename == "-") {
        if (!store_failure.empty()) return report_failure(store_failure);
        report->write(std::cout);
        return std::cout.flush() ? 0 : report_failure("cannot write to standard output");
    }
    if (!json_failure.empty()) return report_failure(json_failure);

    if (display.display_result) std::cout << result;
    if (display.display_time) {
        std::cout << "Computation time: " << computer.computation_time << " s" << std::endl;
    }
    if (display.display_stats) {
        print_line("Nb wait: ", std::to_string(computer.nb_wait));
        print_line("Nb accelerated: ", std::to_string(computer.nb_accelerated));
        print_line("Nb nodes: ", std::to_string(computer.nb_nodes));
        print_line("Nb min. cover. set: ", std::to_string(computer.nb_min_cover_set));
    }
    if (!store_failure.empty()) return report_failure(store_failure);
    if (!output_filename.empty()) print_line("Result stored in ", output_filename);
    if (check) {
        print_line("Result is an antichain: ", antichain ? "true" : "false");
        print_line("Result is a covering set: ", covering ? "true" : "false");
    }
    print_answers(net, bounds, queries, coverable);
    // A full disk or a closed pipe must not pass for success.
    if (!std::cout.flush()) return report_failure("cannot write to standard output");
    return 0;
}

std::vector<std::string> RunDriver::omega_notes(const std::vector<OmegaReading>& readings,
                                                std::size_t shown) {
    std::vector<std::string> notes;
    // At most `shown` readings get a line of their own and the rest share one. With 5 readings and
    // a limit of 3, three notes are followed by "and 2 more places".
    for (std::size_t i = 0; i < readings.size() && i < shown; ++i) {
        const OmegaReading& reading = readings[i];
        std::string note = "Note: initial marking " + std::to_string(reading.count) + " of place " +
                           reading.place_id + " read as omega";
        const std::vector<int> widths = wider_widths_holding(reading.count);
        if (!widths.empty()) {
            note += "; --tokens=" + std::to_string(widths.front());
            // There are at most two widths, so the front and the back name them all.
            if (widths.size() > 1) note += " or " + std::to_string(widths.back());
            note += " keeps it finite";
        }
        notes.push_back(note);
    }
    if (readings.size() > shown) {
        const std::size_t rest = readings.size() - shown;
        notes.push_back("Note: and " + std::to_string(rest) + " more " +
                        (rest == 1 ? "place" : "places") + " read as omega");
    }
    return notes;
}

// The position is looked up with at(), which throws std::out_of_range if it does not belong to
// this net. The width advice follows from this build's width alone, not from the count that
// overflowed.
std::string RunDriver::overflow_message(const TokenOverflow& overflow, const PetriNet& net) {
    std::string message = "token count overflow: place " + net.places.at(overflow.place).id +
                          " would hold " + std::to_string(overflow.count) +
                          " tokens, beyond the largest finite count " +
                          std::to_string(static_cast<long long>(omega) - 1);
    if (token_bits < 16) return message + "; try --tokens=16 or --tokens=32";
    if (token_bits < 32) return message + "; try --tokens=32";
    return message;
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE

// The template argument is computed from token_t, so building this code with another token type
// defines a different specialization, and a caller picks the width through the argument.
template <>
int run_with_token_width<std::numeric_limits<token_t>::digits + 1>(const RunRequest& request) {
    return RunDriver(request).run();
}

}  // namespace tarnfold
