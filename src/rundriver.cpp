#include "rundriver.h"

#include <iostream>
#include <limits>
#include <stdexcept>
#include <utility>

#include "markingscollection.h"
#include "mincoversetcomputer.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

namespace {
constexpr int token_bits = std::numeric_limits<token_t>::digits + 1;

int report_failure(const std::string& message) {
    std::cerr << "Error: " << message << std::endl;
    return 1;
}

void print_line(const std::string& label, const std::string& value) {
    std::cout << label << value << std::endl;
}

// The widths above this one whose finite counts reach `count`, as "16 or 32".
std::vector<int> wider_widths_holding(long long count) {
    std::vector<int> widths;
    if (token_bits < 16 && count < std::numeric_limits<std::int16_t>::max()) widths.push_back(16);
    if (token_bits < 32 && count < std::numeric_limits<std::int32_t>::max()) widths.push_back(32);
    return widths;
}

MonotonePruningParam pruning_param(const AlgorithmChoices& choices) {
    MonotonePruningParam params;
    params.breadth_first = choices.breadth_first;
    params.ot_accelerate = choices.ot_accelerate;
    params.ot_is_dominated = choices.ot_is_dominated;
    params.ot_prune = choices.ot_prune;
    return params;
}
}  // namespace

RunDriver::RunDriver(RunRequest request) : request_(std::move(request)) {}

int RunDriver::run() const {
    PnmlReader reader;
    const PetriNet net = reader.read(request_.input_filename, pnml_omega_limit);
    for (const std::string& note : omega_notes(reader.read_as_omega)) {
        std::cerr << note << std::endl;
    }
    try {
        return compute_and_report(net);
    } catch (const TokenOverflow& overflow) {
        throw std::overflow_error(overflow_message(overflow, net));
    }
}

int RunDriver::compute_and_report(const PetriNet& net) const {
    const std::string& output_filename = request_.output_filename;
    const DisplayParam& display = request_.display;
    MinCoverSetComputer computer(net);
    const MarkingsCollection result = computer.compute(pruning_param(request_.algorithm));

    // Whatever may still fail (the file, an allocation in the checks) happens before the
    // report starts, so that a failure leaves no partial report on standard output.
    const bool stored = output_filename.empty() || result.write(output_filename);
    const bool check = display.sanity_check && stored;
    const bool antichain = check && result.is_antichain();
    const bool covering = check && result.is_covering_set(net);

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
    if (!stored) return report_failure("cannot write the result file " + output_filename);
    if (!output_filename.empty()) print_line("Result stored in ", output_filename);
    if (check) {
        print_line("Result is an antichain: ", antichain ? "true" : "false");
        print_line("Result is a covering set: ", covering ? "true" : "false");
    }
    // A full disk or a closed pipe must not pass for success.
    if (!std::cout.flush()) return report_failure("cannot write to standard output");
    return 0;
}

std::vector<std::string> RunDriver::omega_notes(const std::vector<OmegaReading>& readings,
                                                std::size_t shown) {
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < readings.size() && i < shown; ++i) {
        const OmegaReading& reading = readings[i];
        std::string note = "Note: initial marking " + std::to_string(reading.count) + " of place " +
                           reading.place_id + " read as omega";
        const std::vector<int> widths = wider_widths_holding(reading.count);
        if (!widths.empty()) {
            note += "; --tokens=" + std::to_string(widths.front());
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

template <>
int run_with_token_width<std::numeric_limits<token_t>::digits + 1>(const RunRequest& request) {
    return RunDriver(request).run();
}

}  // namespace tarnfold
