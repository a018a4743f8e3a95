/*
 * Compares the whole reply, so even a trailing blank or line ending gives nullopt.
 */
#include "ReplyOut4.h"

namespace quenlo::engine {

std::optional<bool> Out4State(std::string_view reply) {
    if (reply == "OUT4=1")
        return true;
    if (reply == "OUT4=0")
        return false;
    return std::nullopt;
}

} // namespace quenlo::engine
