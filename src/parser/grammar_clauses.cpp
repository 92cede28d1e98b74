// Statement and clause rules: one statement, UNION, single- and multi-part queries and
// every clause.
#include "parser/combinators.hpp"

namespace corvane::parser {

using namespace g;

namespace {

struct Start {  // START: succeeds, consuming nothing, only at offset 0
    bool operator()(Matcher& m) const { return m.pos() == 0; }
};

// Whether only an optional ";" and whitespace or comments follow; consumes nothing.
struct AtStatementEnd {
    bool operator()(Matcher& m) const {
        const auto at = m.mark();
        m.skip();
        Lit{";"}(m);
        m.skip();
        const bool end = m.at_end();
        m.reset(at);
        return end;
    }
};

}  // namespace

// cypher: START ~ statement ~ ";"? ~ EOI
bool Matcher::cypher() {
    return invoke(Rule::cypher,
                  [this] { return seq(Start{}, r<&Matcher::statement>, opt(Lit{";"}), r<&Matcher::EOI>)(*this); });
}

// statement: regular_query / standalone_call
// cypher5: query_options? ~ (schema_command / show_command / standalone_call ~ &(";"? ~ EOI)
//   / regular_query). A lone CALL is a whole query too, so the standalone form, which
//   alone may YIELD *, is tried first and kept only where the text ends after it.
bool Matcher::statement() {
    if (cypher5_) {
        return invoke(Rule::statement, [this] {
            return seq(opt(r<&Matcher::query_options>),
                       choice(r<&Matcher::schema_command>, r<&Matcher::show_command>,
                              seq(r<&Matcher::standalone_call>, AtStatementEnd{}), r<&Matcher::regular_query>))(*this);
        });
    }
    return invoke(Rule::statement,
                  [this] { return choice(r<&Matcher::regular_query>, r<&Matcher::standalone_call>)(*this); });
}

// regular_query: single_query ~ union_clause*
bool Matcher::regular_query() {
    return invoke(Rule::regular_query,
                  [this] { return seq(r<&Matcher::single_query>, star(r<&Matcher::union_clause>))(*this); });
}

// union_clause: ^"UNION" ~ ^"ALL"? ~ single_query
// cypher5: ^"UNION" ~ (^"ALL" / ^"DISTINCT")? ~ single_query
bool Matcher::union_clause() {
    return invoke(Rule::union_clause, [this] {
        return seq(Kw{"UNION"}, opt(choice(Kw{"ALL"}, in_cypher5(Kw{"DISTINCT"}))), r<&Matcher::single_query>)(*this);
    });
}

// single_query: multi_part_query / single_part_query
// cypher5: use_clause? ~ (multi_part_query / single_part_query)
bool Matcher::single_query() {
    if (cypher5_) {
        return invoke(Rule::single_query, [this] {
            return seq(opt(r<&Matcher::use_clause>),
                       choice(r<&Matcher::multi_part_query>, r<&Matcher::single_part_query>))(*this);
        });
    }
    return invoke(Rule::single_query,
                  [this] { return choice(r<&Matcher::multi_part_query>, r<&Matcher::single_part_query>)(*this); });
}

namespace {
// return_clause, or in cypher5 FINISH, which ends a query without returning anything
constexpr auto query_end = choice(r<&Matcher::return_clause>, in_cypher5(r<&Matcher::finish_clause>));
}  // namespace

// single_part_query: reading_clause+ ~ updating_clause* ~ return_clause?
//   / updating_clause+ ~ return_clause? / return_clause
// cypher5: finish_clause wherever return_clause stands
bool Matcher::single_part_query() {
    return invoke(Rule::single_part_query, [this] {
        return choice(seq(plus(r<&Matcher::reading_clause>), star(r<&Matcher::updating_clause>), opt(query_end)),
                      seq(plus(r<&Matcher::updating_clause>), opt(query_end)), query_end)(*this);
    });
}

// multi_part_query: (reading_clause* ~ updating_clause* ~ with_clause)+ ~ reading_clause*
//   ~ updating_clause* ~ return_clause?
// cypher5: finish_clause wherever return_clause stands
bool Matcher::multi_part_query() {
    return invoke(Rule::multi_part_query, [this] {
        return seq(plus(seq(star(r<&Matcher::reading_clause>), star(r<&Matcher::updating_clause>),
                            r<&Matcher::with_clause>)),
                   star(r<&Matcher::reading_clause>), star(r<&Matcher::updating_clause>), opt(query_end))(*this);
    });
}

// finish_clause: ^"FINISH"
bool Matcher::finish_clause() {
    return invoke(Rule::finish_clause, [this] { return Kw{"FINISH"}(*this); });
}

// reading_clause: match_clause / unwind_clause / in_query_call
// cypher5: match_clause / unwind_clause / load_csv_clause / call_subquery / in_query_call
bool Matcher::reading_clause() {
    return invoke(Rule::reading_clause, [this] {
        return choice(r<&Matcher::match_clause>, r<&Matcher::unwind_clause>, in_cypher5(r<&Matcher::load_csv_clause>),
                      in_cypher5(r<&Matcher::call_subquery>), r<&Matcher::in_query_call>)(*this);
    });
}

// match_clause: ^"OPTIONAL"? ~ ^"MATCH" ~ pattern ~ where_clause?
// cypher5: ^"OPTIONAL"? ~ ^"MATCH" ~ pattern ~ hint* ~ where_clause?
bool Matcher::match_clause() {
    return invoke(Rule::match_clause, [this] {
        return seq(opt(Kw{"OPTIONAL"}), Kw{"MATCH"}, r<&Matcher::pattern>, star(in_cypher5(r<&Matcher::hint>)),
                   opt(r<&Matcher::where_clause>))(*this);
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
constexpr auto yield_items_where = seq(r<&Matcher::yield_items>, opt(r<&Matcher::where_clause>));
}  // namespace

// in_query_call: ^"CALL" ~ explicit_procedure_invocation ~ (^"YIELD" ~ yield_items)?
// cypher5: ^"OPTIONAL"? ~ ^"CALL" ~ explicit_procedure_invocation
//   ~ (^"YIELD" ~ yield_items ~ where_clause?)?
bool Matcher::in_query_call() {
    if (cypher5_) {
        return invoke(Rule::in_query_call, [this] {
            return seq(opt(Kw{"OPTIONAL"}), Kw{"CALL"}, r<&Matcher::explicit_procedure_invocation>,
                       opt(seq(Kw{"YIELD"}, yield_items_where)))(*this);
        });
    }
    return invoke(Rule::in_query_call, [this] { return call_body(*this); });
}

// standalone_call: ^"CALL" ~ explicit_procedure_invocation ~ (^"YIELD" ~ yield_items)?
// cypher5: ^"CALL" ~ explicit_procedure_invocation ~ (^"YIELD" ~ ("*" / yield_items ~ where_clause?))?
bool Matcher::standalone_call() {
    if (cypher5_) {
        return invoke(Rule::standalone_call, [this] {
            return seq(Kw{"CALL"}, r<&Matcher::explicit_procedure_invocation>,
                       opt(seq(Kw{"YIELD"}, choice(Lit{"*"}, yield_items_where))))(*this);
        });
    }
    return invoke(Rule::standalone_call, [this] { return call_body(*this); });
}

// explicit_procedure_invocation: procedure_name ~ "(" ~ (expression ~ ("," ~ expression)*)? ~ ")"
// cypher5: procedure_name ~ ("(" ~ (expression ~ ("," ~ expression)*)? ~ ")")?
bool Matcher::explicit_procedure_invocation() {
    if (cypher5_) {
        return invoke(Rule::explicit_procedure_invocation, [this] {
            return seq(r<&Matcher::procedure_name>, opt(seq(Lit{"("}, opt(expression_list), Lit{")"})))(*this);
        });
    }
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
// cypher5 also: foreach_clause
bool Matcher::updating_clause() {
    return invoke(Rule::updating_clause, [this] {
        return choice(r<&Matcher::create_clause>, r<&Matcher::merge_clause>, in_cypher5(r<&Matcher::foreach_clause>),
                      r<&Matcher::set_clause>, r<&Matcher::remove_clause>, r<&Matcher::delete_clause>)(*this);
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
// cypher5: (^"DETACH" / ^"NODETACH")? ~ ...
bool Matcher::delete_clause() {
    return invoke(Rule::delete_clause, [this] {
        return seq(opt(choice(Kw{"DETACH"}, in_cypher5(Kw{"NODETACH"}))), Kw{"DELETE"}, expression_list)(*this);
    });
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
// cypher5: ("*" / return_item) ~ ("," ~ return_item)*
bool Matcher::return_items() {
    if (cypher5_) {
        return invoke(Rule::return_items, [this] {
            return seq(choice(Lit{"*"}, r<&Matcher::return_item>), star(seq(Lit{","}, r<&Matcher::return_item>)))(
                *this);
        });
    }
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
// cypher5: (^"SKIP" / ^"OFFSET") ~ expression
bool Matcher::skip_clause() {
    return invoke(Rule::skip_clause, [this] {
        return seq(choice(Kw{"SKIP"}, in_cypher5(Kw{"OFFSET"})), r<&Matcher::expression>)(*this);
    });
}

// limit_clause: ^"LIMIT" ~ expression
bool Matcher::limit_clause() {
    return invoke(Rule::limit_clause, [this] { return seq(Kw{"LIMIT"}, r<&Matcher::expression>)(*this); });
}

// where_clause: ^"WHERE" ~ expression
bool Matcher::where_clause() {
    return invoke(Rule::where_clause, [this] { return seq(Kw{"WHERE"}, r<&Matcher::expression>)(*this); });
}

// ---- cypher5 ----

// query_options: (^"CYPHER" ~ integer_literal? ~ (variable ~ "=" ~ variable)* / ^"EXPLAIN" / ^"PROFILE")+
bool Matcher::query_options() {
    return invoke(Rule::query_options, [this] {
        return plus(choice(seq(Kw{"CYPHER"}, opt(r<&Matcher::integer_literal>),
                               star(seq(r<&Matcher::variable>, Lit{"="}, r<&Matcher::variable>))),
                           Kw{"EXPLAIN"}, Kw{"PROFILE"}))(*this);
    });
}

// use_clause: ^"USE" ~ (^"GRAPH" ~ graph / graph), graph being function_invocation /
// procedure_name: GRAPH is also the first name of USE graph.byName('x').
bool Matcher::use_clause() {
    static constexpr auto graph = choice(r<&Matcher::function_invocation>, r<&Matcher::procedure_name>);
    return invoke(Rule::use_clause, [this] { return seq(Kw{"USE"}, choice(seq(Kw{"GRAPH"}, graph), graph))(*this); });
}

namespace {

// A list of properties or one expression: (n.a, n.b) / n.a / [n.a, n.b] / labels(n)
constexpr auto property_list = choice(seq(Lit{"("}, expression_list, Lit{")"}), r<&Matcher::expression>);
// An index or constraint name, which the keyword after it is not.
constexpr auto command_name =
    choice(seq(not_(choice(Kw{"IF"}, Kw{"FOR"}, Kw{"ON"})), r<&Matcher::variable>), r<&Matcher::parameter>);
constexpr auto index_kind = choice(Kw{"RANGE"}, Kw{"TEXT"}, Kw{"POINT"}, Kw{"LOOKUP"}, Kw{"FULLTEXT"}, Kw{"VECTOR"},
                                   Kw{"BTREE"});
// The old form of what an index or constraint is for: ON :Label(key, ...)
constexpr auto label_and_keys = seq(Lit{":"}, r<&Matcher::label_name>, Lit{"("}, r<&Matcher::property_key_name>,
                                    star(seq(Lit{","}, r<&Matcher::property_key_name>)), Lit{")"});
constexpr auto constraint_kind =
    choice(Kw{"UNIQUE"}, seq(opt(choice(Kw{"NODE"}, Kw{"RELATIONSHIP"}, Kw{"REL"})), choice(Kw{"KEY"}, Kw{"UNIQUE"})));

}  // namespace

// schema_command: the index and constraint commands, accepted as statements and not
// examined further:
//   ^"CREATE" ~ (^"OR" ~ ^"REPLACE")? ~ (index_kind? ~ ^"INDEX" / ^"CONSTRAINT") ~ name?
//     ~ (^"IF" ~ ^"NOT" ~ ^"EXISTS")? ~ (^"FOR" / ^"ON") ~ (pattern_element / :Label(keys))
//     ~ (^"ON" ~ ^"EACH"? ~ property_list / (^"REQUIRE" / ^"ASSERT") ~ property_list
//        ~ (^"IS" ~ constraint_kind)?)? ~ (^"OPTIONS" ~ map_literal)?
//   / ^"DROP" ~ (^"INDEX" / ^"CONSTRAINT") ~ (^"ON" ~ ... / name) ~ (^"IF" ~ ^"EXISTS")?
bool Matcher::schema_command() {
    static constexpr auto target = choice(r<&Matcher::pattern_element>, label_and_keys);
    static constexpr auto constraint_body =
        seq(choice(Kw{"REQUIRE"}, Kw{"ASSERT"}), property_list, opt(seq(Kw{"IS"}, constraint_kind)));
    static constexpr auto create =
        seq(Kw{"CREATE"}, opt(seq(Kw{"OR"}, Kw{"REPLACE"})), choice(seq(opt(index_kind), Kw{"INDEX"}), Kw{"CONSTRAINT"}),
            opt(command_name), opt(seq(Kw{"IF"}, Kw{"NOT"}, Kw{"EXISTS"})), choice(Kw{"FOR"}, Kw{"ON"}), target,
            opt(choice(seq(Kw{"ON"}, opt(Kw{"EACH"}), property_list), constraint_body)),
            opt(seq(Kw{"OPTIONS"}, r<&Matcher::map_literal>)));
    static constexpr auto drop = seq(Kw{"DROP"}, choice(Kw{"INDEX"}, Kw{"CONSTRAINT"}),
                                     choice(seq(Kw{"ON"}, target, opt(constraint_body)), command_name),
                                     opt(seq(Kw{"IF"}, Kw{"EXISTS"})));
    return invoke(Rule::schema_command, [this] { return choice(create, drop)(*this); });
}

// show_command: ^"SHOW" ~ (!(^"YIELD" / ^"WHERE" / ^"RETURN") ~ (variable / string_literal / ","))+
//   ~ (^"YIELD" ~ return_body)? ~ where_clause? ~ return_clause?
bool Matcher::show_command() {
    static constexpr auto word = seq(not_(choice(Kw{"YIELD"}, Kw{"WHERE"}, Kw{"RETURN"})),
                                     choice(r<&Matcher::variable>, r<&Matcher::string_literal>, Lit{","}));
    return invoke(Rule::show_command, [this] {
        return seq(Kw{"SHOW"}, plus(word), opt(seq(Kw{"YIELD"}, r<&Matcher::return_body>)),
                   opt(r<&Matcher::where_clause>), opt(r<&Matcher::return_clause>))(*this);
    });
}

// call_subquery: ^"OPTIONAL"? ~ ^"CALL" ~ subquery_scope? ~ "{" ~ regular_query ~ "}" ~ in_transactions?
bool Matcher::call_subquery() {
    return invoke_nested(Rule::call_subquery, [this] {
        return seq(opt(Kw{"OPTIONAL"}), Kw{"CALL"}, opt(r<&Matcher::subquery_scope>), Lit{"{"},
                   subquery_body_of(r<&Matcher::regular_query>), Lit{"}"}, opt(r<&Matcher::in_transactions>))(*this);
    });
}

// subquery_scope: "(" ~ ("*" / variable ~ ("," ~ variable)*)? ~ ")"
bool Matcher::subquery_scope() {
    return invoke(Rule::subquery_scope, [this] {
        return seq(Lit{"("}, opt(choice(Lit{"*"}, seq(r<&Matcher::variable>, star(seq(Lit{","}, r<&Matcher::variable>))))),
                   Lit{")"})(*this);
    });
}

// in_transactions: ^"IN" ~ (^"CONCURRENT" / expression ~ ^"CONCURRENT")? ~ ^"TRANSACTIONS"
//   ~ (^"OF" ~ expression ~ (^"ROWS" / ^"ROW") / ^"ON" ~ ^"ERROR" ~ (^"CONTINUE" / ^"BREAK" / ^"FAIL")
//      / ^"REPORT" ~ ^"STATUS" ~ ^"AS" ~ variable)*
bool Matcher::in_transactions() {
    return invoke(Rule::in_transactions, [this] {
        return seq(Kw{"IN"}, opt(choice(Kw{"CONCURRENT"}, seq(r<&Matcher::expression>, Kw{"CONCURRENT"}))),
                   Kw{"TRANSACTIONS"},
                   star(choice(seq(Kw{"OF"}, r<&Matcher::expression>, choice(Kw{"ROWS"}, Kw{"ROW"})),
                               seq(Kw{"ON"}, Kw{"ERROR"}, choice(Kw{"CONTINUE"}, Kw{"BREAK"}, Kw{"FAIL"})),
                               seq(Kw{"REPORT"}, Kw{"STATUS"}, Kw{"AS"}, r<&Matcher::variable>))))(*this);
    });
}

// load_csv_clause: ^"LOAD" ~ ^"CSV" ~ (^"WITH" ~ ^"HEADERS")? ~ ^"FROM" ~ expression ~ ^"AS" ~ variable
//   ~ (^"FIELDTERMINATOR" ~ string_literal)?
bool Matcher::load_csv_clause() {
    return invoke(Rule::load_csv_clause, [this] {
        return seq(Kw{"LOAD"}, Kw{"CSV"}, opt(seq(Kw{"WITH"}, Kw{"HEADERS"})), Kw{"FROM"}, r<&Matcher::expression>,
                   Kw{"AS"}, r<&Matcher::variable>, opt(seq(Kw{"FIELDTERMINATOR"}, r<&Matcher::string_literal>)))(*this);
    });
}

// foreach_clause: ^"FOREACH" ~ "(" ~ id_in_coll ~ "|" ~ updating_clause+ ~ ")"
bool Matcher::foreach_clause() {
    return invoke_nested(Rule::foreach_clause, [this] {
        return seq(Kw{"FOREACH"}, Lit{"("}, r<&Matcher::id_in_coll>, Lit{"|"}, plus(r<&Matcher::updating_clause>),
                   Lit{")"})(*this);
    });
}

// hint: ^"USING" ~ ((^"BTREE" / ^"TEXT" / ^"RANGE" / ^"POINT")? ~ ^"INDEX" ~ ^"SEEK"? ~ variable ~ ":"
//   ~ label_name ~ "(" ~ property_key_name ~ ("," ~ property_key_name)* ~ ")"
//   / ^"JOIN" ~ ^"ON" ~ variable ~ ("," ~ variable)* / ^"SCAN" ~ variable ~ ":" ~ label_name)
bool Matcher::hint() {
    return invoke(Rule::hint, [this] {
        return seq(Kw{"USING"},
                   choice(seq(opt(choice(Kw{"BTREE"}, Kw{"TEXT"}, Kw{"RANGE"}, Kw{"POINT"})), Kw{"INDEX"},
                              opt(Kw{"SEEK"}), r<&Matcher::variable>, label_and_keys),
                          seq(Kw{"JOIN"}, Kw{"ON"}, r<&Matcher::variable>, star(seq(Lit{","}, r<&Matcher::variable>))),
                          seq(Kw{"SCAN"}, r<&Matcher::variable>, Lit{":"}, r<&Matcher::label_name>)))(*this);
    });
}

}  // namespace corvane::parser
