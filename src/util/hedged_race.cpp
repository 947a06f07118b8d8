/*
 * Maps HedgedRaceWinner to its text and back; any other text gives nothing.
 */
#include "util/hedged_race.h"

namespace quillora {

std::string_view rawValue(HedgedRaceWinner winner) {
    return winner == HedgedRaceWinner::primary ? "primary" : "hedge";
}

std::optional<HedgedRaceWinner> hedgedRaceWinnerFromRawValue(std::string_view text) {
    if (text == "primary") return HedgedRaceWinner::primary;
    if (text == "hedge") return HedgedRaceWinner::hedge;
    return std::nullopt;
}

} // namespace quillora
