/*
 * Turns an error value into the text shown to a user: display looks up the prefix for the error's
 * kind and appends the message unchanged.
 */
#include "error/cypher_error.hpp"

namespace corvane {

std::string_view display_prefix(CypherError::Kind kind) {
    switch (kind) {
        case CypherError::Kind::Parse: return "Parse error: ";
        case CypherError::Kind::Semantic: return "Semantic error: ";
        case CypherError::Kind::Generator: return "Generator error: ";
    }
    return "";
}

std::string CypherError::display() const {
    std::string text(display_prefix(kind));
    text += message;
    return text;
}

}  // namespace corvane
