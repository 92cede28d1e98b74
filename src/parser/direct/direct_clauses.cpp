// The direct parser's statement and clause rules.
#include <algorithm>

#include "parser/direct/direct_parser.hpp"

namespace corvane::parser::direct {

using namespace syntax;

namespace {

// The words that begin a clause of a cypher5 query: a subquery's body that begins with
// none of them is no query, and is read as a pattern.
constexpr Keyword clause_words[] = {"MATCH",  "OPTIONAL", "UNWIND", "CALL",   "WITH",     "RETURN",
                                    "CREATE", "MERGE",    "SET",    "DELETE", "DETACH",   "NODETACH",
                                    "REMOVE", "FOREACH",  "LOAD",   "USE",    "FINISH"};

// The words after CREATE that make it an index or constraint command in cypher5.
constexpr Keyword schema_words[] = {"OR",    "INDEX",  "CONSTRAINT", "RANGE",  "TEXT",
                                    "POINT", "LOOKUP", "FULLTEXT",   "VECTOR", "BTREE"};

// The words that begin a cypher5 statement the direct parser leaves to the matcher:
// query options and commands.
constexpr Keyword command_words[] = {"CYPHER", "EXPLAIN", "PROFILE", "SHOW", "DROP", "USE"};

}  // namespace

// cypher: START ~ statement ~ ";"? ~ EOI
// statement: regular_query / standalone_call; cypher5: query_options? ~ (schema_command
//   / show_command / standalone_call ~ &(";"? ~ EOI) / regular_query). Options and
// commands are left to the matcher.
std::optional<SyntaxTree> DirectParser::cypher() {
    if (cypher5_) {
        // The first word is scanned once and compared with each word that begins a form
        // left to the matcher.
        skip();
        word_length();
        at_limit_ = std::any_of(std::begin(command_words), std::end(command_words),
                                [this](const Keyword& word) { return word_equals(word); });
        if (at_limit_) return std::nullopt;
        if (word_equals("CREATE")) {
            const std::uint32_t start = pos_;
            pos_ += 6;
            for (const Keyword& word : schema_words) {
                if (keyword_at(word, true)) {
                    at_limit_ = true;
                    return std::nullopt;
                }
            }
            pos_ = start;
        } else if (word_equals("CALL") && [this] {
                const std::uint32_t after = skipper_.skip(pos_ + 4);
                return after >= size_ || (data_[after] != '{' && data_[after] != '(');
            }()) {
            // A lone procedure call is a standalone call where the text ends after it.
            const std::uint32_t start = pos_;
            pos_ += 4;
            const CallClause call = in_query_call(true);
            take(';');
            skip();
            if (ok_ && pos_ == size_) {
                return std::optional<SyntaxTree>(std::in_place, std::move(arena_),
                                                 CypherQuery{CypherQuery::StandaloneCall{call}});
            }
            pos_ = start;
        }
    }
    const RegularQuery query = regular_query();
    take(';');
    skip();
    if (!ok_ || pos_ != size_) return std::nullopt;
    return std::optional<SyntaxTree>(std::in_place, std::move(arena_), CypherQuery{CypherQuery::Regular{query}});
}

// regular_query: single_query ~ union_clause*
// union_clause: ^"UNION" ~ ^"ALL"? ~ single_query; cypher5: (^"ALL" / ^"DISTINCT")?
RegularQuery DirectParser::regular_query() {
    const SingleQuery first = single_query();
    ListBuilder<UnionPart> unions(arena_);
    while (ok_ && keyword("UNION")) {
        const bool all = keyword("ALL");
        if (!all && cypher5_) keyword("DISTINCT");
        unions.push_back({all, single_query()});
    }
    return RegularQuery{first, unions.take()};
}

// single_query: multi_part_query / single_part_query
// multi_part_query: (reading_clause* ~ updating_clause* ~ with_clause)+ ~ reading_clause*
//   ~ updating_clause* ~ return_clause?
// single_part_query: reading_clause+ ~ updating_clause* ~ return_clause?
//   / updating_clause+ ~ return_clause? / return_clause
// Read as one run: the parts that end in WITH, then the last reading and updating
// clauses and RETURN. With a WITH it is a multi-part query; without, a single-part one,
// which must hold a clause. cypher5's USE and FINISH are left to the matcher.
SingleQuery DirectParser::single_query() {
    if (cypher5_ && (keyword_at("USE") || keyword_at("FINISH"))) bail();
    ListBuilder<QueryPart> parts(arena_);
    ListBuilder<ReadingClause> reading(arena_);
    ListBuilder<UpdatingClause> updating(arena_);
    while (ok_) {
        while (ok_ && reading_clause(reading)) {}
        while (ok_ && updating_clause(updating)) {}
        if (!keyword("WITH")) break;
        WithClause with = with_clause();
        parts.push_back({reading.take(), updating.take(), with});
    }
    std::optional<ReturnClause> returned;
    if (keyword("RETURN")) {
        returned = return_clause();
    } else if (cypher5_ && keyword_at("FINISH")) {
        bail();
    }
    if (!parts.empty()) {
        return SingleQuery{MultiPartQuery{parts.take(), reading.take(), updating.take(), returned}};
    }
    if (reading.empty() && updating.empty() && !returned) bail();
    return SingleQuery{SingleQuery::SinglePart{reading.take(), updating.take(), returned}};
}

// reading_clause: match_clause / unwind_clause / in_query_call
// cypher5: match_clause / unwind_clause / load_csv_clause / call_subquery / in_query_call;
// LOAD CSV and OPTIONAL CALL are left to the matcher.
// Appends the clause at the next element, if one is there.
bool DirectParser::reading_clause(ListBuilder<ReadingClause>& clauses) {
    if (keyword("OPTIONAL")) {
        if (!keyword("MATCH")) return bail();
        clauses.push_back(ReadingClause{match_clause(true)});
        return ok_;
    }
    if (keyword("MATCH")) {
        clauses.push_back(ReadingClause{match_clause(false)});
        return ok_;
    }
    if (keyword("UNWIND")) {
        clauses.push_back(ReadingClause{unwind_clause()});
        return ok_;
    }
    if (keyword("CALL")) {
        skip();
        if (cypher5_ && (peek() == '{' || peek() == '(')) {
            clauses.push_back(ReadingClause{call_subquery()});
        } else {
            clauses.push_back(ReadingClause{in_query_call(false)});
        }
        return ok_;
    }
    if (cypher5_ && keyword_at("LOAD")) bail();
    return false;
}

// match_clause: ^"OPTIONAL"? ~ ^"MATCH" ~ pattern ~ where_clause?
// cypher5: hints (USING) after the pattern, left to the matcher.
ReadingClause::Match DirectParser::match_clause(bool optional) {
    ReadingClause::Match match;
    match.optional = optional;
    match.pattern = pattern();
    if (cypher5_ && keyword_at("USING")) bail();
    if (keyword("WHERE")) match.where_clause = expression(true);
    return match;
}

// unwind_clause: ^"UNWIND" ~ expression ~ ^"AS" ~ variable
ReadingClause::Unwind DirectParser::unwind_clause() {
    Expr list = expression(false);
    expect_keyword("AS");
    return ReadingClause::Unwind{list, expect_identifier()};
}

// call_subquery: ^"OPTIONAL"? ~ ^"CALL" ~ subquery_scope? ~ "{" ~ regular_query ~ "}" ~ in_transactions?
// subquery_scope: "(" ~ ("*" / variable ~ ("," ~ variable)*)? ~ ")"
// Entered after CALL; IN TRANSACTIONS is left to the matcher.
ReadingClause::CallSubquery DirectParser::call_subquery() {
    ReadingClause::CallSubquery call;
    if (at('(')) {
        const std::uint32_t open = pos_++;
        ListBuilder<std::string_view> imports(arena_);
        if (!take('*') && !at(')')) {
            do {
                imports.push_back(expect_identifier());
            } while (ok_ && take(','));
        }
        call.imports = imports.take();
        expect(')');
        // As the builder reads it: a "*" anywhere in the scope's text.
        call.imports_all = text_.substr(open, pos_ - open).find('*') != std::string_view::npos;
    }
    expect('{');
    if (!enter(subquery_levels)) return call;
    call.query = arena_.make(regular_query());
    leave(subquery_levels);
    expect('}');
    if (keyword_at("IN")) bail();
    return call;
}

// in_query_call: ^"CALL" ~ explicit_procedure_invocation ~ (^"YIELD" ~ yield_items)?
// cypher5: (^"YIELD" ~ yield_items ~ where_clause?)?, and a standalone call also YIELD *.
// explicit_procedure_invocation: procedure_name ~ "(" ~ (expression ~ ("," ~ expression)*)? ~ ")"
// cypher5: the arguments' parentheses are optional. Entered after CALL.
CallClause DirectParser::in_query_call(bool standalone) {
    CallClause call;
    skip();
    if (peek() == '{' || peek() == '(') {
        bail();
        return call;
    }
    // procedure_name: identifier ~ ("." ~ identifier)*, with nothing skipped inside.
    const std::uint32_t start = pos_;
    for (;;) {
        const std::uint32_t part = pos_;
        auto name = identifier();
        if (!name || pos_ != part + name->size()) {
            bail();
            return call;
        }
        if (peek() != '.') break;
        ++pos_;
    }
    call.procedure = text_.substr(start, pos_ - start);
    if (take('(')) {
        if (!at(')')) call.args = expression_list(false);
        expect(')');
    } else if (!cypher5_) {
        bail();
    }
    if (keyword("YIELD")) {
        if (standalone && take('*')) {
            call.yield_all = true;
        } else {
            call.yield_items = yield_items();
            if (cypher5_ && keyword("WHERE")) call.where_clause = expression(true);
        }
    }
    return call;
}

// yield_items: yield_item ~ ("," ~ yield_item)*
// yield_item: (procedure_result_field ~ ^"AS")? ~ variable
Span<YieldItem> DirectParser::yield_items() {
    return separated_list<YieldItem>([this] {
        YieldItem item;
        const std::uint32_t start = pos_;
        auto field = identifier();
        if (field && keyword("AS")) {
            item.field = field;
        } else {
            pos_ = start;
        }
        item.variable = expect_identifier();
        return item;
    }, [this] { return take(','); });
}

// updating_clause: create_clause / merge_clause / set_clause / remove_clause / delete_clause
// cypher5 also: foreach_clause, left to the matcher.
// Appends the clause at the next element, if one is there.
bool DirectParser::updating_clause(ListBuilder<UpdatingClause>& clauses) {
    if (keyword("CREATE")) {
        clauses.push_back(UpdatingClause{UpdatingClause::Create{pattern()}});
    } else if (keyword("MERGE")) {
        clauses.push_back(UpdatingClause{merge_clause()});
    } else if (keyword("SET")) {
        clauses.push_back(UpdatingClause{UpdatingClause::Set{set_clause()}});
    } else if (keyword("REMOVE")) {
        clauses.push_back(UpdatingClause{remove_clause()});
    } else if (keyword("DETACH")) {
        if (!expect_keyword("DELETE")) return false;
        clauses.push_back(UpdatingClause{delete_clause(true)});
    } else if (cypher5_ && keyword("NODETACH")) {
        if (!expect_keyword("DELETE")) return false;
        clauses.push_back(UpdatingClause{delete_clause(false)});
    } else if (keyword("DELETE")) {
        clauses.push_back(UpdatingClause{delete_clause(false)});
    } else {
        if (cypher5_ && keyword_at("FOREACH")) bail();
        return false;
    }
    return ok_;
}

// merge_clause: ^"MERGE" ~ pattern_part ~ on_match_or_create*
// on_match_or_create: ^"ON" ~ (^"MATCH" ~ set_clause / ^"CREATE" ~ set_clause)
UpdatingClause::Merge DirectParser::merge_clause() {
    UpdatingClause::Merge merge;
    merge.pattern_part = pattern_part();
    ListBuilder<Span<SetItem>> on_match_lists(arena_);
    ListBuilder<Span<SetItem>> on_create_lists(arena_);
    while (ok_ && keyword("ON")) {
        const bool on_match = keyword("MATCH");
        if (!on_match && !expect_keyword("CREATE")) break;
        if (!expect_keyword("SET")) break;
        (on_match ? on_match_lists : on_create_lists).push_back(set_clause());
    }
    merge.on_match = on_match_lists.take();
    merge.on_create = on_create_lists.take();
    return merge;
}

// set_clause: ^"SET" ~ set_item ~ ("," ~ set_item)*. Entered after SET.
Span<SetItem> DirectParser::set_clause() {
    return separated_list<SetItem>([this] { return set_item(); }, [this] { return take(','); });
}

// set_item: property_expression ~ "=" ~ expression / variable ~ "=" ~ expression
//   / variable ~ ("+=" ~ expression / node_labels)
SetItem DirectParser::set_item() {
    if (cypher5_ && at('(')) {
        PropertyExpr target = property_expression();
        expect('=');
        return SetItem{SetItem::Property{target, expression(false)}};
    }
    const std::string_view variable = expect_identifier();
    if (at('.')) {
        const PropertyExpr target{variable, property_lookups()};
        expect('=');
        return SetItem{SetItem::Property{target, expression(false)}};
    }
    if (take_text("+=")) return SetItem{SetItem::AddAssign{variable, expression(false)}};
    if (take('=')) return SetItem{SetItem::Assign{variable, expression(false)}};
    if (!at(':')) bail();
    return SetItem{SetItem::Labels{variable, node_labels()}};
}

// property_expression: variable ~ property_lookup+
// cypher5: (variable / "(" ~ variable ~ ")") ~ property_lookup+
PropertyExpr DirectParser::property_expression() {
    PropertyExpr target;
    if (cypher5_ && take('(')) {
        target.variable = expect_identifier();
        expect(')');
    } else {
        target.variable = expect_identifier();
    }
    target.keys = property_lookups();
    return target;
}

// property_lookup+, each "." ~ property_key_name
Span<std::string_view> DirectParser::property_lookups() {
    if (!at('.')) bail();
    ListBuilder<std::string_view> keys(arena_);
    while (ok_ && take('.')) keys.push_back(expect_identifier());
    return keys.take();
}

// remove_clause: ^"REMOVE" ~ remove_item ~ ("," ~ remove_item)*. Entered after REMOVE.
UpdatingClause::Remove DirectParser::remove_clause() {
    return UpdatingClause::Remove{
        separated_list<RemoveItem>([this] { return remove_item(); }, [this] { return take(','); })};
}

// remove_item: variable ~ node_labels / property_expression
RemoveItem DirectParser::remove_item() {
    const std::uint32_t start = pos_;
    if (auto variable = identifier(); variable && at(':')) {
        return RemoveItem{RemoveItem::Labels{*variable, node_labels()}};
    }
    pos_ = start;
    return RemoveItem{property_expression()};
}

// delete_clause: ^"DETACH"? ~ ^"DELETE" ~ expression ~ ("," ~ expression)*. Entered
// after DELETE.
UpdatingClause::Delete DirectParser::delete_clause(bool detach) {
    return UpdatingClause::Delete{expression_list(false), detach};
}

// with_clause: ^"WITH" ~ ^"DISTINCT"? ~ return_body ~ where_clause?. Entered after WITH.
WithClause DirectParser::with_clause() {
    WithClause clause;
    clause.distinct = keyword("DISTINCT");
    builder::take_projection(clause, return_body());
    if (keyword("WHERE")) clause.where_clause = expression(true);
    return clause;
}

// return_clause: ^"RETURN" ~ ^"DISTINCT"? ~ return_body. Entered after RETURN.
ReturnClause DirectParser::return_clause() {
    ReturnClause clause;
    clause.distinct = keyword("DISTINCT");
    builder::take_projection(clause, return_body());
    return clause;
}

// return_body: return_items ~ order_clause? ~ skip_clause? ~ limit_clause?
// return_items: "*" / return_item ~ ("," ~ return_item)*; cypher5: ("*" / return_item)
//   ~ ("," ~ return_item)*. return_item: expression ~ (^"AS" ~ variable)?
// skip_clause: ^"SKIP" ~ expression (cypher5 also ^"OFFSET"); limit_clause: ^"LIMIT" ~ expression
builder::Projection DirectParser::return_body() {
    builder::Projection projection;
    projection.star = take('*');
    if (!projection.star || (cypher5_ && take(','))) {
        projection.items = separated_list<ReturnItem>(
            [this] {
                const Expr expr = expression(false);
                std::optional<std::string_view> alias;
                if (keyword("AS")) alias = expect_identifier();
                return ReturnItem{expr, alias};
            },
            [this] { return take(','); });
    }
    if (keyword("ORDER")) projection.order_by = order_clause();
    if (keyword("SKIP") || (cypher5_ && keyword("OFFSET"))) projection.skip = expression(false);
    if (keyword("LIMIT")) projection.limit = expression(false);
    return projection;
}

// order_clause: ^"ORDER" ~ ^"BY" ~ sort_item ~ ("," ~ sort_item)*. Entered after ORDER.
// sort_item: expression ~ (^"ASCENDING" / ^"ASC" / ^"DESCENDING" / ^"DESC")?
Span<SortItem> DirectParser::order_clause() {
    if (!expect_keyword("BY")) return {};
    return separated_list<SortItem>(
        [this] {
            SortItem item{expression(false), false};
            if (!keyword("ASCENDING") && !keyword("ASC")) item.descending = keyword("DESCENDING") || keyword("DESC");
            return item;
        },
        [this] { return take(','); });
}

// The body of EXISTS { } and COUNT { } (a query, or a pattern with, in cypher5, a WHERE)
// and of COLLECT { } (a query). Core's body is a pattern.
ExistsSubquery DirectParser::subquery_body(bool pattern_allowed) {
    const bool is_query =
        cypher5_ && std::any_of(std::begin(clause_words), std::end(clause_words),
                                [this](const Keyword& word) { return keyword_at(word, true); });
    if (is_query) return ExistsSubquery{regular_query()};
    if (!pattern_allowed) {
        bail();
        return {};
    }
    Pattern body = pattern();
    if (!cypher5_ || !keyword("WHERE")) return ExistsSubquery{body};
    return ExistsSubquery{builder::match_where_query(arena_, body, expression(true))};
}

}  // namespace corvane::parser::direct
