/*
 * Turns the text of a coverability question into one token count per place, then answers it by
 * comparing those counts with the markings of a set. The constructor cuts the text at commas,
 * finds each id in a map built from the net, and throws at the first pair it cannot accept. The
 * counts follow the order of the net's places, so the set asked about must use that same order.
 */
#include "coverquery.h"

#include <cstddef>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

namespace {
// The two largest values of the type serve as marks, since no position in the vector of places
// reaches them.
constexpr std::size_t not_found = std::numeric_limits<std::size_t>::max();
constexpr std::size_t ambiguous = not_found - 1;
// Omega takes one value of the token type, so a number equal to it is refused: were omega 127, 126
// would be the largest count accepted.
constexpr unsigned long long largest_finite = static_cast<unsigned long long>(omega) - 1;

// Id to position; an id that several places carry maps to `ambiguous`, since a query could not
// say which of them it means.
std::map<std::string, std::size_t> place_positions(const PetriNet& net) {
    std::map<std::string, std::size_t> positions;
    for (std::size_t i = 0; i < net.places.size(); ++i) {
        const auto [it, inserted] = positions.emplace(net.places[i].id, i);
        if (!inserted) it->second = ambiguous;
    }
    return positions;
}

// Empty pieces are kept, so that the constructor rejects them: "a=1,,b=2" gives "a=1", "" and
// "b=2", and an empty text gives one empty piece.
std::vector<std::string> split_pairs(const std::string& text) {
    std::vector<std::string> pairs;
    std::size_t start = 0;
    for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos;
         start = comma + 1) {
        pairs.push_back(text.substr(start, comma - start));
    }
    pairs.push_back(text.substr(start));
    return pairs;
}

std::string token_width_text() {
    return std::to_string(8 * sizeof(token_t)) + "-bit token counts hold 0.." +
           std::to_string(largest_finite) + " or w";
}

// Checked before std::stoull, which would accept leading blanks and a sign and would stop quietly
// at the "x" of "12x".
bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The value of a string of digits; one too long for any integer is beyond every token width.
unsigned long long count_of(const std::string& digits) {
    try {
        return std::stoull(digits);
    } catch (const std::out_of_range&) {
        return std::numeric_limits<unsigned long long>::max();
    }
}
}  // namespace

CoverQuery::CoverQuery(const std::string& text_in, const PetriNet& net)
    : text(text_in), need(net.places.size(), 0) {
    const std::string where = "--cover=" + text + ": ";
    const auto positions = place_positions(net);
    // Kept apart from the counts, because a place named with "p=0" looks there like one never
    // named.
    std::vector<bool> named(net.places.size(), false);
    for (const std::string& pair : split_pairs(text)) {
        const std::size_t equals = pair.find('=');
        // An id that contains "=" or a comma thus cannot be asked about. "p=" passes here and
        // fails later on its empty count.
        if (equals == std::string::npos || equals == 0 ||
            pair.find('=', equals + 1) != std::string::npos) {
            throw std::invalid_argument(where + "\"" + pair + "\" is not of the form ID=N");
        }
        const std::string id = pair.substr(0, equals);
        const std::string count = pair.substr(equals + 1);
        const auto found = positions.find(id);
        const std::size_t place = found == positions.end() ? not_found : found->second;
        if (place == not_found) throw std::invalid_argument(where + "no place has the id " + id);
        if (place == ambiguous) {
            throw std::invalid_argument(where + "several places have the id " + id);
        }
        if (named[place]) throw std::invalid_argument(where + "place " + id + " is named twice");
        named[place] = true;
        if (count == "w") {
            need.tokens[place] = omega;
            continue;
        }
        if (!all_digits(count)) {
            throw std::invalid_argument(where + "the count \"" + count + "\" of place " + id +
                                        " is neither a number nor w");
        }
        // Compared at full width, before the cast below could cut the number down to a small one
        // that seems valid.
        if (count_of(count) > largest_finite) {
            throw std::invalid_argument(where + "the count " + count + " of place " + id +
                                        " is too large: " + token_width_text());
        }
        need.tokens[place] = static_cast<token_t>(count_of(count));
    }
}

// One member must cover all the needed counts at once: (1,0) and (0,1) together do not cover
// (1,1). An empty set covers nothing, not even a query of zeros.
bool CoverQuery::is_coverable_in(const MarkingsCollection& set) const {
    for (const Marking& member : set.markings) {
        if (need <= member) return true;
    }
    return false;
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
