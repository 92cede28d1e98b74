// The typed syntax tree: expressions, and queries down to node and relationship
// patterns. Plain value types that own their children: copying copies the subtree,
// destroying destroys it, nothing is shared and nothing links back.
//
// Chains such as a + b + c + ... nest to the left without limit, so the owning pointer
// of an expression copies and destroys iteratively: a flat text of a million operands
// must not turn into a million stack frames.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::syntax {

// An overload set of lambdas, for std::visit over the tree's variants.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

struct Expr;

// Owning, deep-copying pointer to an expression; empty where a part is optional.
class ExprBox {
public:
    ExprBox() = default;
    explicit ExprBox(Expr expr);
    ExprBox(const ExprBox& other);
    ExprBox(ExprBox&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    ExprBox& operator=(const ExprBox& other);
    ExprBox& operator=(ExprBox&& other) noexcept;
    ~ExprBox();

    explicit operator bool() const { return ptr_ != nullptr; }
    const Expr& operator*() const { return *ptr_; }
    const Expr* operator->() const { return ptr_; }
    Expr& operator*() { return *ptr_; }
    Expr* operator->() { return ptr_; }
    const Expr* get() const { return ptr_; }

private:
    friend struct ExprBoxAccess;
    Expr* ptr_ = nullptr;
};

// The variant index of each expression form.
enum class ExprKind : std::uint8_t {
    Integer, Float, Str, Bool, Null, List, Map, Variable, Property, Subscript, Slice, Parameter,
    Or, Xor, And, Not,
    Equal, NotEqual, LessThan, LessOrEqual, GreaterThan, GreaterOrEqual, RegexMatch, IsNull, IsNotNull,
    In, StartsWith, EndsWith, Contains,
    Add, Subtract, Multiply, Divide, Modulo, Power, Negate,
    FunctionCall, CountStar, Case, ListComprehension, AllOf, AnyOf, NoneOf, SingleOf, Exists,
};

template <ExprKind K>
struct Binary {
    ExprBox left;
    ExprBox right;
};
template <ExprKind K>
struct Unary {
    ExprBox operand;
};
template <ExprKind K>
struct Quantifier {
    std::string variable;
    ExprBox list;
    ExprBox filter;  // optional
};

struct Integer { std::int64_t value; };
struct Float { double value; };
struct Str { std::string value; };
struct Bool { bool value; };
struct Null {};
struct List { std::vector<Expr> items; };
struct MapEntry;
// Keys are unique and keep the place of their first appearance in the source.
struct Map { std::vector<MapEntry> entries; };
struct Variable { std::string name; };
struct Property {
    ExprBox object;
    std::string key;
};
struct Subscript {
    ExprBox object;
    ExprBox index;
};
struct Slice {
    ExprBox object;
    ExprBox from;  // optional
    ExprBox to;    // optional
};
struct Parameter { std::string name; };
using Or = Binary<ExprKind::Or>;
using Xor = Binary<ExprKind::Xor>;
using And = Binary<ExprKind::And>;
using Not = Unary<ExprKind::Not>;
using Equal = Binary<ExprKind::Equal>;
using NotEqual = Binary<ExprKind::NotEqual>;
using LessThan = Binary<ExprKind::LessThan>;
using LessOrEqual = Binary<ExprKind::LessOrEqual>;
using GreaterThan = Binary<ExprKind::GreaterThan>;
using GreaterOrEqual = Binary<ExprKind::GreaterOrEqual>;
using RegexMatch = Binary<ExprKind::RegexMatch>;
using IsNull = Unary<ExprKind::IsNull>;
using IsNotNull = Unary<ExprKind::IsNotNull>;
using In = Binary<ExprKind::In>;
using StartsWith = Binary<ExprKind::StartsWith>;
using EndsWith = Binary<ExprKind::EndsWith>;
using Contains = Binary<ExprKind::Contains>;
using Add = Binary<ExprKind::Add>;
using Subtract = Binary<ExprKind::Subtract>;
using Multiply = Binary<ExprKind::Multiply>;
using Divide = Binary<ExprKind::Divide>;
using Modulo = Binary<ExprKind::Modulo>;
using Power = Binary<ExprKind::Power>;
using Negate = Unary<ExprKind::Negate>;
struct FunctionCall {
    std::string name;
    std::vector<Expr> args;
    bool distinct;
};
struct CountStar {};
struct CaseAlternative;
struct Case {
    ExprBox subject;  // optional
    std::vector<CaseAlternative> alternatives;
    ExprBox else_result;  // optional
};
struct ListComprehension {
    std::string variable;
    ExprBox list;
    ExprBox filter;      // optional
    ExprBox projection;  // optional
};
using AllOf = Quantifier<ExprKind::AllOf>;
using AnyOf = Quantifier<ExprKind::AnyOf>;
using NoneOf = Quantifier<ExprKind::NoneOf>;
using SingleOf = Quantifier<ExprKind::SingleOf>;
struct ExistsSubquery;
struct Exists {
    // Owned; a copy copies the nested pattern or query.
    std::unique_ptr<ExistsSubquery> subquery;
    Exists() = default;
    explicit Exists(ExistsSubquery subquery);
    Exists(const Exists& other);
    Exists(Exists&&) noexcept = default;
    Exists& operator=(const Exists& other);
    Exists& operator=(Exists&&) noexcept = default;
    ~Exists();
};

struct Expr {
    using Value = std::variant<Integer, Float, Str, Bool, Null, List, Map, Variable, Property, Subscript, Slice,
                               Parameter, Or, Xor, And, Not, Equal, NotEqual, LessThan, LessOrEqual, GreaterThan,
                               GreaterOrEqual, RegexMatch, IsNull, IsNotNull, In, StartsWith, EndsWith, Contains,
                               Add, Subtract, Multiply, Divide, Modulo, Power, Negate, FunctionCall, CountStar,
                               Case, ListComprehension, AllOf, AnyOf, NoneOf, SingleOf, Exists>;
    Value value;

    ExprKind kind() const { return static_cast<ExprKind>(value.index()); }
};
static_assert(std::variant_size_v<Expr::Value> == 45);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<int>(ExprKind::Exists), Expr::Value>, Exists>);

struct MapEntry {
    std::string key;
    Expr value;
};
struct CaseAlternative {
    Expr when;
    Expr then;
};

// SET and REMOVE targets: a variable and its chain of property keys.
struct PropertyExpr {
    std::string variable;
    std::vector<std::string> keys;
};

// Properties of a node or relationship pattern.
struct MapOrParam {
    struct Param {
        std::string name;
    };
    std::variant<Map, Param> value;
};

// ---- patterns ----

enum class Direction : std::uint8_t { Outgoing = 0, Incoming = 1, Undirected = 2 };

struct NodePattern {
    std::optional<std::string> variable;
    std::vector<std::string> labels;
    std::optional<MapOrParam> properties;
};

struct Range {
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;
};

struct RelationshipPattern {
    std::optional<std::string> variable;
    std::vector<std::string> rel_types;
    std::optional<MapOrParam> properties;
    std::optional<Range> range;
    Direction direction = Direction::Undirected;
};

struct PatternStep {
    RelationshipPattern relationship;
    NodePattern node;
};

struct PatternPart {
    std::optional<std::string> variable;
    NodePattern start;
    std::vector<PatternStep> chain;
};

struct Pattern {
    std::vector<PatternPart> parts;
};

// ---- clauses ----

struct ReturnItem {
    Expr expr;
    std::optional<std::string> alias;
};

struct SortItem {
    Expr expr;
    bool descending = false;
};

struct WithClause {
    std::vector<ReturnItem> items;
    std::optional<std::vector<SortItem>> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;
    std::optional<Expr> where_clause;
    bool distinct = false;
};

struct ReturnItems {
    struct All {};
    std::variant<All, std::vector<ReturnItem>> value;
};

struct ReturnClause {
    ReturnItems items;
    std::optional<std::vector<SortItem>> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;
    bool distinct = false;
};

struct YieldItem {
    std::string variable;
    std::optional<std::string> field;
};

struct CallClause {
    std::string procedure;
    std::vector<Expr> args;
    std::vector<YieldItem> yield_items;
};

struct ReadingClause {
    struct Match {
        Pattern pattern;
        std::optional<Expr> where_clause;
        bool optional = false;
    };
    struct Unwind {
        Expr expr;
        std::string variable;
    };
    using Call = CallClause;
    std::variant<Match, Unwind, Call> value;
};

struct SetItem {
    struct Property {
        PropertyExpr target;
        Expr value;
    };
    struct Assign {
        std::string variable;
        Expr value;
    };
    struct AddAssign {
        std::string variable;
        Expr value;
    };
    struct Labels {
        std::string variable;
        std::vector<std::string> labels;
    };
    std::variant<Property, Assign, AddAssign, Labels> value;
};

struct RemoveItem {
    struct Labels {
        std::string variable;
        std::vector<std::string> labels;
    };
    using Property = PropertyExpr;
    std::variant<Labels, Property> value;
};

struct UpdatingClause {
    struct Create {
        Pattern pattern;
    };
    struct Merge {
        PatternPart pattern_part;
        std::vector<std::vector<SetItem>> on_match;
        std::vector<std::vector<SetItem>> on_create;
    };
    struct Set {
        std::vector<SetItem> items;
    };
    struct Remove {
        std::vector<RemoveItem> items;
    };
    struct Delete {
        std::vector<Expr> exprs;
        bool detach = false;
    };
    std::variant<Create, Merge, Set, Remove, Delete> value;
};

// ---- queries ----

struct QueryPart {
    std::vector<ReadingClause> reading_clauses;
    std::vector<UpdatingClause> updating_clauses;
    WithClause with_clause;
};

struct MultiPartQuery {
    std::vector<QueryPart> parts;
    std::vector<ReadingClause> reading_clauses;
    std::vector<UpdatingClause> updating_clauses;
    std::optional<ReturnClause> return_clause;
};

struct SingleQuery {
    struct SinglePart {
        std::vector<ReadingClause> reading_clauses;
        std::vector<UpdatingClause> updating_clauses;
        std::optional<ReturnClause> return_clause;
    };
    using MultiPart = MultiPartQuery;
    std::variant<SinglePart, MultiPart> value;
};

struct UnionPart {
    bool all = false;
    SingleQuery query;
};

struct RegularQuery {
    SingleQuery first;
    std::vector<UnionPart> unions;
};

struct CypherQuery {
    struct Regular {
        RegularQuery query;
    };
    struct StandaloneCall {
        CallClause call;
    };
    std::variant<Regular, StandaloneCall> value;
};

struct ExistsSubquery {
    std::variant<Pattern, RegularQuery> value;
};

}  // namespace corvane::syntax
