// The combinators grammar rules are written with: small objects composed into rule
// bodies, each matching one element of the notation (literals, sequence, choice,
// repetition, predicates) on a Matcher.
#pragma once

#include <string_view>
#include <tuple>

#include "parser/matcher.hpp"

namespace corvane::parser::g {

template <bool (Matcher::*Fn)()>
struct Call {
    bool operator()(Matcher& m) const { return (m.*Fn)(); }
};
template <bool (Matcher::*Fn)()>
inline constexpr Call<Fn> r{};

struct Lit {
    std::string_view text;
    bool operator()(Matcher& m) const { return m.literal_text(text); }
};
struct ILit {  // case-insensitive; written in upper case
    std::string_view upper;
    bool operator()(Matcher& m) const { return m.insensitive_text(upper); }
};
struct Boundary {
    bool operator()(Matcher& m) const { return m.at_boundary(); }
};
// A word followed by the boundary test with no skip in between.
struct IWord {
    std::string_view upper;
    bool operator()(Matcher& m) const {
        auto at = m.mark();
        if (m.insensitive_text(upper) && m.at_boundary()) return true;
        m.reset(at);
        return false;
    }
};
// A keyword: the core grammar writes its keywords as case-insensitive literals, which
// may run into the next word ("RETURNn" is RETURN n); in cypher5, where a keyword can
// also be a name, it is a whole word.
struct Kw {
    std::string_view upper;
    bool operator()(Matcher& m) const { return m.cypher5() ? IWord{upper}(m) : m.insensitive_text(upper); }
};
template <class... E>
struct Seq {
    std::tuple<E...> elements;
    bool operator()(Matcher& m) const {
        const auto at = m.mark();
        if (std::apply([&m](const auto& first, const auto&... rest) {
                return first(m) && ((m.skip(), rest(m)) && ...);
            }, elements))
            return true;
        m.reset(at);
        return false;
    }
};
template <class... E>
constexpr Seq<E...> seq(E... e) { return {{e...}}; }

template <class... E>
struct Choice {
    std::tuple<E...> alternatives;
    bool operator()(Matcher& m) const {
        return std::apply([&m](const auto&... alt) { return (alt(m) || ...); }, alternatives);
    }
};
template <class... E>
constexpr Choice<E...> choice(E... e) { return {{e...}}; }

template <class E>
struct Opt {
    E element;
    bool operator()(Matcher& m) const {
        element(m);
        return true;
    }
};
template <class E>
constexpr Opt<E> opt(E e) { return {e}; }

// e*: greedy; the skip before a repetition that then fails is given back.
template <class E>
struct Star {
    E element;
    bool operator()(Matcher& m) const {
        if (!element(m)) return true;
        for (;;) {
            const auto at = m.mark();
            m.skip();
            if (!element(m) || m.pos() == at.pos) {
                m.reset(at);
                return true;
            }
        }
    }
};
template <class E>
constexpr Star<E> star(E e) { return {e}; }

// e+ is e ~ e*: the skip after the first e stays even when no second e follows.
template <class E>
constexpr auto plus(E e) { return seq(e, star(e)); }

template <class E>
struct Not {
    E element;
    bool operator()(Matcher& m) const {
        const auto at = m.mark();
        const bool matched = element(m);
        m.reset(at);
        return !matched;
    }
};
template <class E>
constexpr Not<E> not_(E e) { return {e}; }

// An element of one dialect's grammar only: in the other it fails at once, invoking no
// rule, so it leaves no trace in the failure record. A choice alternative or a
// mid-sequence optional wrapped in it changes nothing in that other dialect (a skip
// before an absent element is a skip the next element makes anyway).
template <class E>
struct InCypher5 {
    E element;
    bool operator()(Matcher& m) const { return m.cypher5() && element(m); }
};
template <class E>
constexpr InCypher5<E> in_cypher5(E e) { return {e}; }

template <class E>
struct InCore {
    E element;
    bool operator()(Matcher& m) const { return !m.cypher5() && element(m); }
};
template <class E>
constexpr InCore<E> in_core(E e) { return {e}; }

// A subquery's body, counted toward the nesting bound as subquery_levels levels in
// cypher5, where a body can hold whole queries; a core body is a pattern, no deeper than
// the expressions in it, and core's bound stays as it is. With an `opening`, only a body
// that starts with that character counts: the rule's own opening is shared with other
// forms, which must not count.
template <class E>
struct SubqueryBody {
    E element;
    unsigned char opening = 0;
    bool operator()(Matcher& m) const {
        if (!m.cypher5() || (opening != 0 && m.peek() != opening)) return element(m);
        m.enter_subquery();
        const bool ok = element(m);
        m.leave_subquery();
        return ok;
    }
};
template <class E>
constexpr SubqueryBody<E> subquery_body_of(E e, unsigned char opening = 0) { return {e, opening}; }

// expression ~ ("," ~ expression)*
inline constexpr auto expression_list = seq(r<&Matcher::expression>, star(seq(Lit{","}, r<&Matcher::expression>)));

}  // namespace corvane::parser::g
