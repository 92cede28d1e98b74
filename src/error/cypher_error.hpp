// The one error type of the core, and the result type that carries it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace corvane {

struct CypherError {
    enum class Kind : std::uint8_t { Parse, Semantic, Generator };

    Kind kind;
    std::string message;
    std::uint32_t offset = 0;  // where a Parse error points in the query text

    static CypherError parse(std::string message, std::uint32_t offset = 0) {
        return {Kind::Parse, std::move(message), offset};
    }
    static CypherError semantic(std::string message) { return {Kind::Semantic, std::move(message), 0}; }
    static CypherError generator(std::string message) { return {Kind::Generator, std::move(message), 0}; }

    // The kind's prefix followed directly by the message.
    std::string display() const;
};

std::string_view display_prefix(CypherError::Kind kind);

// A value or the error that prevented it. Failures travel up as values.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(CypherError error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const T& value() const& { return std::get<0>(state_); }
    T& operator*() & { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    CypherError& error() & { return std::get<1>(state_); }
    CypherError&& error() && { return std::get<1>(std::move(state_)); }
    const CypherError& error() const& { return std::get<1>(state_); }

private:
    std::variant<T, CypherError> state_;
};

}  // namespace corvane

// Evaluates `expr` (a Result); on error returns the error from the enclosing function,
// otherwise binds the value to `target`.
#define CORVANE_TRY_CONCAT_INNER(a, b) a##b
#define CORVANE_TRY_CONCAT(a, b) CORVANE_TRY_CONCAT_INNER(a, b)
#define CORVANE_TRY_IMPL(tmp, target, expr) \
    auto tmp = (expr);                      \
    if (!tmp.ok()) return std::move(tmp).error(); \
    target = std::move(tmp).value()
#define CORVANE_TRY(target, expr) CORVANE_TRY_IMPL(CORVANE_TRY_CONCAT(corvane_try_, __LINE__), target, expr)
