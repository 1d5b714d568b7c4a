/*
 * Builds the answer of a run as a JSON document in memory and writes it to a stream or a file. The
 * constructor fills in the parts that every run has, and the add functions append the optional
 * ones, so their call order decides where those keys stand. Writing leaves the document unchanged,
 * so anything to be reported must be added before it.
 */
#include "jsonreport.h"

#include <fstream>

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

namespace {
using nlohmann::ordered_json;

// Omega becomes text, so a reader cannot take it for a large finite count; the marking (2, omega)
// is written as [2,"w"].
ordered_json count_of(token_t count) {
    return count == omega ? ordered_json("w") : ordered_json(static_cast<long long>(count));
}

ordered_json marking_of(const Marking& marking) {
    ordered_json counts = ordered_json::array();
    for (const token_t count : marking.tokens) counts.push_back(count_of(count));
    return counts;
}

const char* index_or_walk(bool by_index) {
    return by_index ? "index" : "walk";
}
}  // namespace

JsonReport::JsonReport(const std::string& version, const std::string& input_filename,
                       const PetriNet& net, const MonotonePruningParam& params,
                       const MinCoverSetComputer& computer, const MarkingsCollection& set) {
    document["version"] = version;
    document["file"] = input_filename;
    document["tokens"] = 8 * sizeof(token_t);
    document["options"] = {
        {"traversal", params.adaptive        ? "adaptive"
                      : params.breadth_first ? "breadth-first"
                                             : "depth-first"},
        {"accelerate", index_or_walk(params.ot_accelerate)},
        {"is_dominated", index_or_walk(params.ot_is_dominated)},
        {"prune", index_or_walk(params.ot_prune)},
    };
    // Starts as an explicit array, so that a net without places gives [] and not null.
    ordered_json places = ordered_json::array();
    for (const Place& place : net.places) places.push_back(place.id);
    document["places"] = places;
    ordered_json members = ordered_json::array();
    for (const Marking& member : set.markings) members.push_back(marking_of(member));
    document["set"] = members;
    document["stats"] = {
        {"wait", computer.nb_wait},
        {"accelerated", computer.nb_accelerated},
        {"nodes", computer.nb_nodes},
        {"min_cover_set", computer.nb_min_cover_set},
    };
    document["time_s"] = computer.computation_time;
}

void JsonReport::add_checks(bool antichain, bool covering_set) {
    document["checks"] = {{"antichain", antichain}, {"covering_set", covering_set}};
}

void JsonReport::add_bounds(const PlaceBounds& bounds) {
    // An omega bound comes out as "w", as in the members of the set.
    document["bounds"] = marking_of(bounds.bounds);
    document["bounded"] = bounds.is_bounded();
}

void JsonReport::add_cover(const CoverQuery& query, bool coverable) {
    // The first call finds a null value under "cover", which push_back turns into an array;
    // without a call the key is absent.
    document["cover"].push_back({{"query", query.text}, {"coverable", coverable}});
}

void JsonReport::write(std::ostream& os) const {
    // A file name need not be UTF-8; its stray bytes are replaced rather than failing the run.
    os << document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
       << std::endl;
}

bool JsonReport::write(const std::string& filename) const {
    std::ofstream file(filename, std::ios::out | std::ios::trunc);
    if (!file) return false;
    write(file);
    // Closing hands over what is still buffered and records a failure in the stream state, so the
    // test has to come after it.
    file.close();
    return !file.fail();
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
