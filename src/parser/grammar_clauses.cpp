// Statement and clause rules: one statement, UNION, single- and multi-part queries and
// every clause.
#include "parser/combinators.hpp"

namespace corvane::parser {

using namespace g;

namespace {

struct Start {  // START: succeeds, consuming nothing, only at offset 0
    bool operator()(Matcher& m) const { return m.pos() == 0; }
};

}  // namespace

// cypher: START ~ statement ~ ";"? ~ EOI
bool Matcher::cypher() {
    return invoke(Rule::cypher,
                  [this] { return seq(Start{}, r<&Matcher::statement>, opt(Lit{";"}), r<&Matcher::EOI>)(*this); });
}

// statement: regular_query / standalone_call
bool Matcher::statement() {
    return invoke(Rule::statement,
                  [this] { return choice(r<&Matcher::regular_query>, r<&Matcher::standalone_call>)(*this); });
}

// regular_query: single_query ~ union_clause*
bool Matcher::regular_query() {
    return invoke(Rule::regular_query,
                  [this] { return seq(r<&Matcher::single_query>, star(r<&Matcher::union_clause>))(*this); });
}

// union_clause: ^"UNION" ~ ^"ALL"? ~ single_query
bool Matcher::union_clause() {
    return invoke(Rule::union_clause,
                  [this] { return seq(Kw{"UNION"}, opt(Kw{"ALL"}), r<&Matcher::single_query>)(*this); });
}

// single_query: multi_part_query / single_part_query
bool Matcher::single_query() {
    return invoke(Rule::single_query,
                  [this] { return choice(r<&Matcher::multi_part_query>, r<&Matcher::single_part_query>)(*this); });
}

// single_part_query: reading_clause+ ~ updating_clause* ~ return_clause?
//   / updating_clause+ ~ return_clause? / return_clause
bool Matcher::single_part_query() {
    return invoke(Rule::single_part_query, [this] {
        return choice(seq(plus(r<&Matcher::reading_clause>), star(r<&Matcher::updating_clause>),
                          opt(r<&Matcher::return_clause>)),
                      seq(plus(r<&Matcher::updating_clause>), opt(r<&Matcher::return_clause>)),
                      r<&Matcher::return_clause>)(*this);
    });
}

// multi_part_query: (reading_clause* ~ updating_clause* ~ with_clause)+ ~ reading_clause*
//   ~ updating_clause* ~ return_clause?
bool Matcher::multi_part_query() {
    return invoke(Rule::multi_part_query, [this] {
        return seq(plus(seq(star(r<&Matcher::reading_clause>), star(r<&Matcher::updating_clause>),
                            r<&Matcher::with_clause>)),
                   star(r<&Matcher::reading_clause>), star(r<&Matcher::updating_clause>),
                   opt(r<&Matcher::return_clause>))(*this);
    });
}

// reading_clause: match_clause / unwind_clause / in_query_call
bool Matcher::reading_clause() {
    return invoke(Rule::reading_clause, [this] {
        return choice(r<&Matcher::match_clause>, r<&Matcher::unwind_clause>, r<&Matcher::in_query_call>)(*this);
    });
}

// match_clause: ^"OPTIONAL"? ~ ^"MATCH" ~ pattern ~ where_clause?
bool Matcher::match_clause() {
    return invoke(Rule::match_clause, [this] {
        return seq(opt(Kw{"OPTIONAL"}), Kw{"MATCH"}, r<&Matcher::pattern>, opt(r<&Matcher::where_clause>))(*this);
    });
}

// unwind_clause: ^"UNWIND" ~ expression ~ ^"AS" ~ variable
bool Matcher::unwind_clause() {
    return invoke(Rule::unwind_clause, [this] {
        return seq(Kw{"UNWIND"}, r<&Matcher::expression>, Kw{"AS"}, r<&Matcher::variable>)(*this);
    });
}

namespace {
constexpr auto call_body = seq(Kw{"CALL"}, r<&Matcher::explicit_procedure_invocation>,
                               opt(seq(Kw{"YIELD"}, r<&Matcher::yield_items>)));
}

// in_query_call: ^"CALL" ~ explicit_procedure_invocation ~ (^"YIELD" ~ yield_items)?
bool Matcher::in_query_call() {
    return invoke(Rule::in_query_call, [this] { return call_body(*this); });
}

// standalone_call: ^"CALL" ~ explicit_procedure_invocation ~ (^"YIELD" ~ yield_items)?
bool Matcher::standalone_call() {
    return invoke(Rule::standalone_call, [this] { return call_body(*this); });
}

// explicit_procedure_invocation: procedure_name ~ "(" ~ (expression ~ ("," ~ expression)*)? ~ ")"
bool Matcher::explicit_procedure_invocation() {
    return invoke(Rule::explicit_procedure_invocation, [this] {
        return seq(r<&Matcher::procedure_name>, Lit{"("}, opt(expression_list), Lit{")"})(*this);
    });
}

// yield_items: yield_item ~ ("," ~ yield_item)*
bool Matcher::yield_items() {
    return invoke(Rule::yield_items, [this] {
        return seq(r<&Matcher::yield_item>, star(seq(Lit{","}, r<&Matcher::yield_item>)))(*this);
    });
}

// yield_item: (procedure_result_field ~ ^"AS")? ~ variable
bool Matcher::yield_item() {
    return invoke(Rule::yield_item, [this] {
        return seq(opt(seq(r<&Matcher::procedure_result_field>, Kw{"AS"})), r<&Matcher::variable>)(*this);
    });
}

// updating_clause: create_clause / merge_clause / set_clause / remove_clause / delete_clause
bool Matcher::updating_clause() {
    return invoke(Rule::updating_clause, [this] {
        return choice(r<&Matcher::create_clause>, r<&Matcher::merge_clause>, r<&Matcher::set_clause>,
                      r<&Matcher::remove_clause>, r<&Matcher::delete_clause>)(*this);
    });
}

// create_clause: ^"CREATE" ~ pattern
bool Matcher::create_clause() {
    return invoke(Rule::create_clause, [this] { return seq(Kw{"CREATE"}, r<&Matcher::pattern>)(*this); });
}

// merge_clause: ^"MERGE" ~ pattern_part ~ on_match_or_create*
bool Matcher::merge_clause() {
    return invoke(Rule::merge_clause, [this] {
        return seq(Kw{"MERGE"}, r<&Matcher::pattern_part>, star(r<&Matcher::on_match_or_create>))(*this);
    });
}

// on_match_or_create: ^"ON" ~ (^"MATCH" ~ set_clause / ^"CREATE" ~ set_clause)
bool Matcher::on_match_or_create() {
    return invoke(Rule::on_match_or_create, [this] {
        return seq(Kw{"ON"}, choice(seq(Kw{"MATCH"}, r<&Matcher::set_clause>),
                                      seq(Kw{"CREATE"}, r<&Matcher::set_clause>)))(*this);
    });
}

// set_clause: ^"SET" ~ set_item ~ ("," ~ set_item)*
bool Matcher::set_clause() {
    return invoke(Rule::set_clause, [this] {
        return seq(Kw{"SET"}, r<&Matcher::set_item>, star(seq(Lit{","}, r<&Matcher::set_item>)))(*this);
    });
}

// set_item: property_expression ~ "=" ~ expression / variable ~ "=" ~ expression
//   / variable ~ ("+=" ~ expression / node_labels)
bool Matcher::set_item() {
    return invoke(Rule::set_item, [this] {
        return choice(seq(r<&Matcher::property_expression>, Lit{"="}, r<&Matcher::expression>),
                      seq(r<&Matcher::variable>, Lit{"="}, r<&Matcher::expression>),
                      seq(r<&Matcher::variable>,
                          choice(seq(Lit{"+="}, r<&Matcher::expression>), r<&Matcher::node_labels>)))(*this);
    });
}

// remove_clause: ^"REMOVE" ~ remove_item ~ ("," ~ remove_item)*
bool Matcher::remove_clause() {
    return invoke(Rule::remove_clause, [this] {
        return seq(Kw{"REMOVE"}, r<&Matcher::remove_item>, star(seq(Lit{","}, r<&Matcher::remove_item>)))(*this);
    });
}

// remove_item: variable ~ node_labels / property_expression
bool Matcher::remove_item() {
    return invoke(Rule::remove_item, [this] {
        return choice(seq(r<&Matcher::variable>, r<&Matcher::node_labels>), r<&Matcher::property_expression>)(*this);
    });
}

// delete_clause: ^"DETACH"? ~ ^"DELETE" ~ expression ~ ("," ~ expression)*
bool Matcher::delete_clause() {
    return invoke(Rule::delete_clause,
                  [this] { return seq(opt(Kw{"DETACH"}), Kw{"DELETE"}, expression_list)(*this); });
}

// with_clause: ^"WITH" ~ ^"DISTINCT"? ~ return_body ~ where_clause?
bool Matcher::with_clause() {
    return invoke(Rule::with_clause, [this] {
        return seq(Kw{"WITH"}, opt(Kw{"DISTINCT"}), r<&Matcher::return_body>, opt(r<&Matcher::where_clause>))(
            *this);
    });
}

// return_clause: ^"RETURN" ~ ^"DISTINCT"? ~ return_body
bool Matcher::return_clause() {
    return invoke(Rule::return_clause,
                  [this] { return seq(Kw{"RETURN"}, opt(Kw{"DISTINCT"}), r<&Matcher::return_body>)(*this); });
}

// return_body: return_items ~ order_clause? ~ skip_clause? ~ limit_clause?
bool Matcher::return_body() {
    return invoke(Rule::return_body, [this] {
        return seq(r<&Matcher::return_items>, opt(r<&Matcher::order_clause>), opt(r<&Matcher::skip_clause>),
                   opt(r<&Matcher::limit_clause>))(*this);
    });
}

// return_items: "*" / return_item ~ ("," ~ return_item)*
bool Matcher::return_items() {
    return invoke(Rule::return_items, [this] {
        return choice(Lit{"*"}, seq(r<&Matcher::return_item>, star(seq(Lit{","}, r<&Matcher::return_item>))))(*this);
    });
}

// return_item: expression ~ (^"AS" ~ variable)?
bool Matcher::return_item() {
    return invoke(Rule::return_item, [this] {
        return seq(r<&Matcher::expression>, opt(seq(Kw{"AS"}, r<&Matcher::variable>)))(*this);
    });
}

// order_clause: ^"ORDER" ~ ^"BY" ~ sort_item ~ ("," ~ sort_item)*
bool Matcher::order_clause() {
    return invoke(Rule::order_clause, [this] {
        return seq(Kw{"ORDER"}, Kw{"BY"}, r<&Matcher::sort_item>, star(seq(Lit{","}, r<&Matcher::sort_item>)))(
            *this);
    });
}

// sort_item: expression ~ (^"ASCENDING" / ^"ASC" / ^"DESCENDING" / ^"DESC")?
bool Matcher::sort_item() {
    return invoke(Rule::sort_item, [this] {
        return seq(r<&Matcher::expression>,
                   opt(choice(Kw{"ASCENDING"}, Kw{"ASC"}, Kw{"DESCENDING"}, Kw{"DESC"})))(*this);
    });
}

// skip_clause: ^"SKIP" ~ expression
bool Matcher::skip_clause() {
    return invoke(Rule::skip_clause, [this] { return seq(Kw{"SKIP"}, r<&Matcher::expression>)(*this); });
}

// limit_clause: ^"LIMIT" ~ expression
bool Matcher::limit_clause() {
    return invoke(Rule::limit_clause, [this] { return seq(Kw{"LIMIT"}, r<&Matcher::expression>)(*this); });
}

// where_clause: ^"WHERE" ~ expression
bool Matcher::where_clause() {
    return invoke(Rule::where_clause, [this] { return seq(Kw{"WHERE"}, r<&Matcher::expression>)(*this); });
}

}  // namespace corvane::parser
