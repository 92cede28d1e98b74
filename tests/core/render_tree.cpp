/*
 * Turns a parsed query, pattern or expression into one line of text by walking the tree
 * recursively and gluing together the strings its parts return. A query is split into unions, then
 * parts, then clauses, and the clauses lead on to patterns and expressions. The walk can also
 * climb back: an expression may hold a pattern or a whole subquery, and a CALL clause a full
 * query, so the functions call each other in a cycle. No state is kept between calls.
 */
#include "render_tree.hpp"

#include <array>
#include <sstream>
#include <variant>

namespace render {

using namespace corvane::syntax;

namespace {

// The tree's names are views into the query text; rendering glues them into strings.
std::string operator+(std::string left, std::string_view right) { return left.append(right); }
std::string operator+(std::string_view left, const std::string& right) { return std::string(left).append(right); }
std::string operator+(const char* left, std::string_view right) { return std::string(left).append(right); }
std::string operator+(std::string_view left, const char* right) { return std::string(left).append(right); }

// Indexed in expr by the numeric value of the expression's kind, so the order must follow the
// kinds, and a new kind needs its name at the same position.
constexpr std::array<const char*, 56> kind_names = {
    "Int", "Float", "Str", "Bool", "Null", "List", "Map", "Var", "Prop", "Sub", "Slice", "Param",
    "Or", "Xor", "And", "Not", "Equal", "NotEqual", "LessThan", "LessOrEqual", "GreaterThan", "GreaterOrEqual",
    "RegexMatch", "IsNull", "IsNotNull", "In", "StartsWith", "EndsWith", "Contains", "Add", "Subtract",
    "Multiply", "Divide", "Modulo", "Power", "Negate", "Call", "CountStar", "Case", "ListComp", "AllOf",
    "AnyOf", "NoneOf", "SingleOf", "Exists", "Concat", "LabelTest", "TypeTest", "NormalFormTest", "PatternPredicate",
    "PatternComp", "MapProjection", "Reduce", "ShortestPath", "Count", "Collect"};
// Compares only the number of names with the number of expression forms; two swapped names would
// still compile.
static_assert(kind_names.size() == std::tuple_size_v<ExprForms>);

// The dash keeps the position of a missing child visible: x[..3] gives Slice(Var x, -, Int 3),
// while x[2..] gives Slice(Var x, Int 2, -).
std::string held(const ExprRef& part) { return part ? expr(*part) : "-"; }

// Writes the separator before every item but the first, so an empty span gives an empty string and
// a single item no separator.
template <class T, class F>
std::string joined(const Span<T>& items, F&& each, const char* separator = ", ") {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += each(items[i]);
    }
    return out;
}

std::string map(const Map& m) {
    return "{" + joined(m.entries, [](const MapEntry& e) { return e.key + ": " + expr(e.value); }) + "}";
}

// The leading space belongs to the result, so callers append it without a test: (n {name: Int 1})
// with a map, (n $props) with a parameter, (n) with neither.
std::string properties(const Ref<MapOrParam>& p) {
    if (!p) return "";
    if (const auto* m = std::get_if<Map>(&p->value)) return " " + map(*m);
    return " $" + std::get<MapOrParam::Param>(p->value).name;
}

// Each joined group gets its own parentheses, so the nesting can be read without knowing the
// precedence: A|!B&% gives (A|(!B&%)). A negation adds none and reads only its first operand, so
// it must have one.
std::string label_expression(const LabelExpr& e) {
    switch (e.kind) {
        case LabelExpr::Kind::Name: return std::string(e.name);
        case LabelExpr::Kind::Any: return "%";
        case LabelExpr::Kind::Not: return "!" + label_expression(e.operands.front());
        default:
            return "(" + joined(e.operands, label_expression, e.kind == LabelExpr::Kind::And ? "&" : "|") + ")";
    }
}

// One overload takes a condition stored in place, the other one behind a reference. Both give an
// empty string when there is none.
std::string where(const std::optional<Expr>& e) { return e ? " WHERE " + expr(*e) : ""; }
std::string where(const ExprRef& e) { return e ? " WHERE " + expr(*e) : ""; }

std::string node(const NodePattern& n) {
    std::string out = "(" + n.variable.value_or("");
    // Plain labels and a label expression are stored apart. In cypher5, a:A&B arrives as the list
    // and prints :A:B, while a:A|B arrives as an expression and prints :(A|B).
    for (const auto& label : n.labels) out += ":" + label;
    if (n.label_expression) out += ":" + label_expression(*n.label_expression);
    return out + properties(n.properties) + where(n.where) + ")";
}

// A missing bound prints as nothing: a minimum of 2 alone gives 2.., no bounds give a bare .., and
// *3 has both and gives 3..3.
std::string range(const Range& r) {
    return (r.min ? std::to_string(*r.min) : "") + ".." + (r.max ? std::to_string(*r.max) : "");
}

std::string relationship(const RelationshipPattern& r) {
    // Collects what stands between the brackets first, because the direction changes only what
    // surrounds them. The brackets are written even when empty, so --> prints as -[]->.
    std::string inner(r.variable.value_or(""));
    // The first type gets the colon and later ones a bar: types A, B and C give :A|B|C.
    for (std::size_t i = 0; i < r.rel_types.size(); ++i) inner += (i ? "|" : ":") + r.rel_types[i];
    if (r.type_expression) inner += ":" + label_expression(*r.type_expression);
    if (r.range) inner += "*" + range(*r.range);
    inner += properties(r.properties) + where(r.where);
    switch (r.direction) {
        case Direction::Outgoing: return "-[" + inner + "]->";
        case Direction::Incoming: return "<-[" + inner + "]-";
        default: return "-[" + inner + "]-";
    }
}

std::string part(const PatternPart& p) {
    std::string out = p.variable ? *p.variable + "=" : "";
    out += node(p.start);
    for (const auto& step : p.chain) {
        // A step is either a group with a path of its own or a single relationship, and a node
        // follows both. The group's condition stays inside the braces and its range comes after
        // them: ((x)-->(y)){2} gives {(x)-[]->(y)}2..2.
        if (step.path) {
            out += "{" + part(step.path->part) + where(step.path->where) + "}" +
                   (step.path->quantifier ? range(*step.path->quantifier) : "");
        } else {
            out += relationship(step.relationship);
        }
        out += node(step.node);
    }
    return out;
}

std::string property_expr(const PropertyExpr& p) { return p.variable + joined(p.keys, [](auto& k) { return "." + k; }, ""); }

std::string set_item(const SetItem& item) {
    return std::visit(Overloaded{
                          [](const SetItem::Property& i) { return property_expr(i.target) + " = " + expr(i.value); },
                          [](const SetItem::Assign& i) { return i.variable + " = " + expr(i.value); },
                          [](const SetItem::AddAssign& i) { return i.variable + " += " + expr(i.value); },
                          [](const SetItem::Labels& i) {
                              return i.variable + joined(i.labels, [](auto& l) { return ":" + l; }, "");
                          },
                      },
                      item.value);
}

std::string items(const Span<ReturnItem>& list) {
    return joined(list, [](const ReturnItem& i) { return expr(i.expr) + (i.alias ? " AS " + *i.alias : ""); });
}

// Shared by RETURN and WITH. Each piece brings its own leading space, and a missing one adds
// nothing.
std::string projection_tail(const std::optional<Span<SortItem>>& order, const std::optional<Expr>& skip,
                            const std::optional<Expr>& limit) {
    std::string out;
    if (order) {
        out += " ORDER BY " +
               joined(*order, [](const SortItem& s) { return expr(s.expr) + (s.descending ? " DESC" : ""); });
    }
    if (skip) out += " SKIP " + expr(*skip);
    if (limit) out += " LIMIT " + expr(*limit);
    return out;
}

std::string call(const CallClause& c) {
    std::string out = "CALL " + c.procedure + "(" + joined(c.args, [](const Expr& e) { return expr(e); }) + ")";
    if (!c.yield_items.empty()) {
        out += " YIELD " + joined(c.yield_items, [](const YieldItem& y) {
                   // An item without a field prints its variable alone: YIELD name AS n, id gives
                   // "name AS n" and then "id".
                   return (y.field ? *y.field + " AS " : std::string()) + y.variable;
               });
    }
    if (c.yield_all) out += " YIELD *";
    return out + where(c.where_clause);
}

// Declared early because reading renders a CALL subquery through it, while regular itself gets
// back to reading through single and clauses.
std::string regular(const RegularQuery& q);

std::string reading(const ReadingClause& c) {
    return std::visit(Overloaded{
                          [](const ReadingClause::Match& m) {
                              return std::string(m.optional ? "OPTIONAL MATCH " : "MATCH ") + pattern(m.pattern) +
                                     (m.where_clause ? " WHERE " + expr(*m.where_clause) : "");
                          },
                          [](const ReadingClause::Unwind& u) { return "UNWIND " + expr(u.expr) + " AS " + u.variable; },
                          [](const CallClause& c) { return call(c); },
                          [](const ReadingClause::CallSubquery& c) {
                              // imports_all takes precedence over a list of names. With neither,
                              // nothing stands before the brace, which keeps CALL { ... } apart
                              // from CALL (n) { ... } and CALL (*) { ... }.
                              std::string scope = c.imports_all ? "(*) " : "";
                              if (c.imports && !c.imports_all) scope = "(" + joined(*c.imports, [](auto& v) { return v; }) + ") ";
                              return "CALL " + scope + "{" + regular(*c.query) + "}";
                          },
                          [](const ReadingClause::LoadCsv& l) { return "LOAD CSV FROM " + expr(l.source) + " AS " + l.variable; },
                      },
                      c.value);
}

// Each inner list is one ON MATCH or ON CREATE with its items in brackets, so two such clauses
// stay distinct from one clause with two items.
std::string set_lists(const char* head, const Span<Span<SetItem>>& lists) {
    std::string out;
    for (const auto& list : lists) out += std::string(head) + "[" + joined(list, set_item) + "]";
    return out;
}

std::string updating(const UpdatingClause& c);
std::string updating(const UpdatingClause& c) {
    return std::visit(
        Overloaded{
            [](const UpdatingClause::Create& u) { return "CREATE " + pattern(u.pattern); },
            [](const UpdatingClause::Merge& u) {
                // Matches come before creates whatever their order in the text, because the tree
                // keeps them in two separate lists.
                return "MERGE " + part(u.pattern_part) + set_lists(" ON MATCH ", u.on_match) +
                       set_lists(" ON CREATE ", u.on_create);
            },
            [](const UpdatingClause::Set& u) { return "SET " + joined(u.items, set_item); },
            [](const UpdatingClause::Remove& u) {
                return "REMOVE " + joined(u.items, [](const RemoveItem& i) {
                           return std::visit(Overloaded{
                                                 [](const RemoveItem::Labels& l) {
                                                     return l.variable + joined(l.labels, [](auto& x) { return ":" + x; }, "");
                                                 },
                                                 [](const PropertyExpr& p) { return property_expr(p); },
                                             },
                                             i.value);
                       });
            },
            [](const UpdatingClause::Delete& u) {
                return std::string(u.detach ? "DETACH DELETE " : "DELETE ") +
                       joined(u.exprs, [](const Expr& e) { return expr(e); });
            },
            [](const UpdatingClause::Foreach& u) {
                return "FOREACH (" + u.variable + " IN " + expr(u.list) + " | " + joined(u.clauses, updating, "; ") + ")";
            },
        },
        c.value);
}

// The separator goes between the two groups only when the reading one printed something, so a
// query that starts with CREATE gets no leading "; ".
std::string clauses(const Span<ReadingClause>& r, const Span<UpdatingClause>& u) {
    std::string out = joined(r, reading, "; ");
    if (!u.empty()) out += (out.empty() ? "" : "; ") + joined(u, updating, "; ");
    return out;
}

std::string return_clause(const std::optional<ReturnClause>& r) {
    if (!r) return "";
    std::string out = r->distinct ? "RETURN DISTINCT " : "RETURN ";
    // The list may be empty beside a star: RETURN * gives just the star, while RETURN *, x gives
    // "*, Var x".
    if (const auto* list = std::get_if<Span<ReturnItem>>(&r->items.value)) {
        out += r->star ? (list->empty() ? "*" : "*, " + items(*list)) : items(*list);
    } else {
        out += "<all>";
    }
    return out + projection_tail(r->order_by, r->skip, r->limit);
}

// The condition goes after the tail, as in WITH n ORDER BY n.x LIMIT 2 WHERE n.y, so it follows
// LIMIT in the rendering too.
std::string with_clause(const WithClause& w) {
    return std::string(w.distinct ? "WITH DISTINCT " : "WITH ") +
           (w.star ? (w.items.empty() ? "*" : "*, " + items(w.items)) : items(w.items)) +
           projection_tail(w.order_by, w.skip, w.limit) + (w.where_clause ? " WHERE " + expr(*w.where_clause) : "");
}

std::string single(const SingleQuery& q) {
    // The prefix names which of the two shapes the tree has, so a test also pins down whether the
    // query was built as one part or split at WITH.
    if (const auto* s = std::get_if<SingleQuery::SinglePart>(&q.value)) {
        std::string body = clauses(s->reading_clauses, s->updating_clauses);
        if (s->return_clause) body += (body.empty() ? "" : "; ") + return_clause(s->return_clause);
        return "SinglePart[" + body + "]";
    }
    const auto& m = std::get<MultiPartQuery>(q.value);
    std::string body;
    // Each part ends with its WITH and a bar; the clauses after the last WITH follow the loop.
    // MATCH (n) WITH n MATCH (m) RETURN m gives MATCH (n); WITH Var n | MATCH (m); RETURN Var m.
    for (const auto& p : m.parts) {
        std::string piece = clauses(p.reading_clauses, p.updating_clauses);
        body += piece + (piece.empty() ? "" : "; ") + with_clause(p.with_clause) + " | ";
    }
    body += clauses(m.reading_clauses, m.updating_clauses);
    // A trailing bar means that no clause was printed since the last WITH, so RETURN follows it
    // directly; otherwise it needs the separator.
    if (m.return_clause) body += (body.ends_with(" | ") ? "" : "; ") + return_clause(m.return_clause);
    return "MultiPart[" + body + "]";
}

std::string regular(const RegularQuery& q) {
    std::string out = single(q.first);
    for (const auto& u : q.unions) out += (u.all ? " UNION ALL " : " UNION ") + single(u.query);
    return out;
}

}  // namespace

std::string pattern(const Pattern& p) { return joined(p.parts, part); }

// A command is reduced to one word, so SHOW INDEXES and CREATE INDEX cannot be told apart in a
// rendering.
std::string query(const CypherQuery& q) {
    if (const auto* r = std::get_if<CypherQuery::Regular>(&q.value)) return regular(r->query);
    if (std::holds_alternative<CypherQuery::Command>(q.value)) return "Command";
    return "Standalone " + call(std::get<CypherQuery::StandaloneCall>(q.value).call);
}

// COUNT { (a)-->(b) } holds a bare pattern and prints just that; a full query adds its
// SinglePart[...] or MultiPart[...] wrapper.
std::string subquery(const ExistsSubquery& s) {
    if (const auto* p = std::get_if<Pattern>(&s.value)) return pattern(*p);
    return regular(std::get<RegularQuery>(s.value));
}

// Picks the lambda for the form the expression holds. The templated lambdas cover families of
// operators that differ only in their kind, so the name looked up first is what tells Add from
// Subtract.
std::string expr(const Expr& e) {
    const std::string name = kind_names[static_cast<int>(e.kind())];
    return visit(
        Overloaded{
            [&](const Integer& v) { return name + " " + std::to_string(v.value); },
            [&](const Float& v) {
                // A stream drops trailing zeros, so 1.5e3 gives 1500 where std::to_string would
                // give 1500.000000. It keeps six significant digits by default, so floats that
                // differ only further on render alike.
                std::ostringstream out;
                out << name << " " << v.value;
                return out.str();
            },
            [&](const Str& v) { return name + " '" + v.value + "'"; },
            [&](const Bool& v) { return std::string(v.value ? "true" : "false"); },
            [&](const Null&) { return std::string("null"); },
            [&](const List& v) { return "[" + joined(v.items, [](const Expr& i) { return expr(i); }) + "]"; },
            [&](const Map& v) { return map(v); },
            [&](const Variable& v) { return name + " " + v.name; },
            [&](const Property& v) { return name + "(" + held(v.object) + ", " + v.key + ")"; },
            [&](const Subscript& v) { return name + "(" + held(v.object) + ", " + held(v.index) + ")"; },
            [&](const Slice& v) { return name + "(" + held(v.object) + ", " + held(v.from) + ", " + held(v.to) + ")"; },
            [&](const Parameter& v) { return "$" + v.name; },
            [&]<ExprKind K>(const Binary<K>& v) {
                // As the nested pairs the operator folds to: Add(Add(a, b), c).
                std::string folded = expr(v.operands.front());
                // The operands lie flat in one list, so the nesting is rebuilt by wrapping the
                // text once per further operand: three operands give two wraps. The list must not
                // be empty, and a single operand prints as itself. Each wrap copies the text so
                // far, which makes very long chains slow to render.
                for (std::size_t i = 1; i < v.operands.size(); ++i) {
                    folded = name + "(" + folded + ", " + expr(v.operands[i]) + ")";
                }
                return folded;
            },
            [&]<ExprKind K>(const Unary<K>& v) { return name + "(" + held(v.operand) + ")"; },
            [&](const FunctionCall& v) {
                return name + " " + v.name + (v.distinct ? " distinct" : "") + "(" +
                       joined(v.args, [](const Expr& a) { return expr(a); }) + ")";
            },
            [&](const CountStar&) { return name; },
            [&](const Case& v) {
                // Semicolons split subject, alternatives and else part; the dash from held tells a
                // CASE without a subject, Case(-; ...), from one that has it.
                return name + "(" + held(v.subject) + "; " +
                       joined(v.alternatives,
                              [](const CaseAlternative& a) { return expr(a.when) + " -> " + expr(a.then); }) +
                       "; " + held(v.else_result) + ")";
            },
            [&](const ListComprehension& v) {
                return name + "(" + v.variable + ", " + held(v.list) + ", " + held(v.filter) + ", " + held(v.projection) +
                       ")";
            },
            [&]<ExprKind K>(const Quantifier<K>& v) {
                return name + "(" + v.variable + ", " + held(v.list) + ", " + held(v.filter) + ")";
            },
            [&](const Exists& v) { return name + "(" + subquery(*v.subquery) + ")"; },
            [&](const CountSubquery& v) { return name + "(" + subquery(*v.subquery) + ")"; },
            [&](const CollectSubquery& v) { return name + "(" + subquery(*v.subquery) + ")"; },
            [&](const LabelTest& v) { return name + "(" + held(v.subject) + ", " + label_expression(*v.labels) + ")"; },
            [&](const TypeTest& v) {
                return name + "(" + held(v.operand) + (v.negated ? ", not " : ", ") + v.type + ")";
            },
            [&](const NormalFormTest& v) {
                // Without a named form the text after the comma is empty: x IS NORMALIZED gives
                // NormalFormTest(Var x, ).
                return name + "(" + held(v.operand) + (v.negated ? ", not " : ", ") + v.form + ")";
            },
            [&](const PatternPredicate& v) { return name + "(" + part(*v.pattern) + ")"; },
            [&](const ShortestPath& v) { return name + "(" + part(*v.pattern) + ")"; },
            [&](const PatternComprehension& v) {
                return name + "(" + part(*v.pattern) + ", " + held(v.where) + ", " + held(v.projection) + ")";
            },
            [&](const MapProjection& v) {
                return name + "(" + v.variable + "; " + joined(v.items, [](const MapProjectionItem& i) {
                           // The lambda's return type is deduced, so every branch has to return
                           // std::string; hence the explicit conversions of ".*" and of the bare
                           // name.
                           switch (i.kind) {
                               case MapProjectionItem::Kind::Property: return "." + i.name;
                               case MapProjectionItem::Kind::AllProperties: return std::string(".*");
                               case MapProjectionItem::Kind::Variable: return std::string(i.name);
                               default: return i.name + ": " + held(i.value);
                           }
                       }) + ")";
            },
            [&](const Reduce& v) {
                const ReduceParts& r = *v.parts;
                return name + "(" + r.accumulator + " = " + held(r.init) + ", " + r.variable + " IN " + held(r.list) +
                       " | " + held(r.expression) + ")";
            },
        },
        e);
}

}  // namespace render
