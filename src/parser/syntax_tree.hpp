// The typed syntax tree: expressions, and queries down to node and relationship
// patterns. Plain values whose parts live in the arena of their SyntaxTree: a part is
// held by one holder and nothing links back, and nothing has a destructor, so a tree of
// any depth is released with its arena at once. Copying a part copies its handles, not
// the parts they hold.
//
// Names, keys and literal texts are views into the query text, which must outlive the
// tree: a finding about a name finds its place in the text from the view.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "parser/arena.hpp"

namespace corvane::syntax {

// An overload set of lambdas, for std::visit over the tree's variants.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

class Expr;
using ExprRef = Ref<Expr>;

// The kind of each expression form, its place in ExprForms. The forms after Exists come
// from the cypher5 dialect only.
enum class ExprKind : std::uint8_t {
    Integer, Float, Str, Bool, Null, List, Map, Variable, Property, Subscript, Slice, Parameter,
    Or, Xor, And, Not,
    Equal, NotEqual, LessThan, LessOrEqual, GreaterThan, GreaterOrEqual, RegexMatch, IsNull, IsNotNull,
    In, StartsWith, EndsWith, Contains,
    Add, Subtract, Multiply, Divide, Modulo, Power, Negate,
    FunctionCall, CountStar, Case, ListComprehension, AllOf, AnyOf, NoneOf, SingleOf, Exists,
    Concat, LabelTest, TypeTest, NormalFormTest, PatternPredicate, PatternComprehension, MapProjection, Reduce,
    ShortestPath, CountSubquery, CollectSubquery,
};

// An operator over its operands: two for a comparison or a test, and two or more for the
// operators that fold to the left, one expression for a run of one operator: a + b + c
// is one Add over three operands, (a + b) + c an Add over an Add and c. Either reads as
// ((a + b) + c).
template <ExprKind K>
struct Binary {
    Span<Expr> operands;
};
template <ExprKind K>
struct Unary {
    ExprRef operand;
};
template <ExprKind K>
struct Quantifier {
    std::string_view variable;
    ExprRef list;
    ExprRef filter;  // optional
};

struct Integer { std::int64_t value; };
struct Float { double value; };
struct Str { std::string_view value; };
struct Bool { bool value; };
struct Null {};
struct List { Span<Expr> items; };
struct MapEntry;
// Keys are unique and keep the place of their first appearance in the source.
struct Map { Span<MapEntry> entries; };
struct Variable { std::string_view name; };
struct Property {
    ExprRef object;
    std::string_view key;
};
struct Subscript {
    ExprRef object;
    ExprRef index;
};
struct Slice {
    ExprRef object;
    ExprRef from;  // optional
    ExprRef to;    // optional
};
struct Parameter { std::string_view name; };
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
    std::string_view name;
    Span<Expr> args;
    bool distinct;
};
struct CountStar {};
struct CaseAlternative;
struct Case {
    ExprRef subject;  // optional
    Span<CaseAlternative> alternatives;
    ExprRef else_result;  // optional
};
struct ListComprehension {
    std::string_view variable;
    ExprRef list;
    ExprRef filter;      // optional
    ExprRef projection;  // optional
};
using AllOf = Quantifier<ExprKind::AllOf>;
using AnyOf = Quantifier<ExprKind::AnyOf>;
using NoneOf = Quantifier<ExprKind::NoneOf>;
using SingleOf = Quantifier<ExprKind::SingleOf>;
struct ExistsSubquery;
struct Exists {
    Ref<ExistsSubquery> subquery;
};

// ---- cypher5 forms ----

using Concat = Binary<ExprKind::Concat>;

// A label expression beyond a plain list of names: :A|B on a node, :A&B on a
// relationship, :!A, :%, parentheses; and every label test in an expression.
struct LabelExpr {
    enum class Kind : std::uint8_t { Name, Any, Not, And, Or };
    Kind kind = Kind::Name;
    std::string_view name;                 // Name
    Span<LabelExpr> operands;  // Not (one), And and Or (two or more)
};

// subject:A|B
struct LabelTest {
    ExprRef subject;
    Ref<LabelExpr> labels;
};

// x IS [NOT] :: INTEGER, x IS [NOT] TYPED INTEGER, x :: INTEGER
struct TypeTest {
    ExprRef operand;
    bool negated = false;
    std::string_view type;  // as written
};

// x IS [NOT] [NFC|NFD|NFKC|NFKD] NORMALIZED
struct NormalFormTest {
    ExprRef operand;
    bool negated = false;
    std::string_view form;  // NFC, NFD, NFKC or NFKD; empty for the default, NFC
};

struct PatternPart;
// A path pattern in an expression, which can only test whether it matches:
// WHERE (a)-[:KNOWS]->(b). `offset` is where it starts in the query text.
struct PatternPredicate {
    Ref<PatternPart> pattern;
    std::uint32_t offset = 0;
};

// [p = (a)-->(b) WHERE b.x > 1 | b.name]
struct PatternComprehension {
    Ref<PatternPart> pattern;  // its path variable is the one before "="
    ExprRef where;             // optional
    ExprRef projection;
};

// n {.name, .*, key: expression, variable}
struct MapProjectionItem {
    enum class Kind : std::uint8_t { Property, AllProperties, Literal, Variable };
    Kind kind = Kind::Property;
    std::string_view name;  // the key (Property, Literal) or the variable (Variable)
    ExprRef value;     // Literal
};
struct MapProjection {
    std::string_view variable;
    Span<MapProjectionItem> items;
};

// reduce(accumulator = init, variable IN list | expression), held apart: it is larger
// than the other forms, and every expression is as large as the largest.
struct ReduceParts {
    std::string_view accumulator;
    ExprRef init;
    std::string_view variable;
    ExprRef list;
    ExprRef expression;
};
struct Reduce {
    Ref<ReduceParts> parts;
};

// shortestPath(...) and allShortestPaths(...) used as a value
struct ShortestPath {
    Ref<PatternPart> pattern;
};

// COUNT { ... } and COLLECT { ... }
struct CountSubquery {
    Ref<ExistsSubquery> subquery;
};
struct CollectSubquery {
    Ref<ExistsSubquery> subquery;
};

// The forms in ExprKind order: an expression of kind K holds the form FormOf<K>.
using ExprForms = std::tuple<Integer, Float, Str, Bool, Null, List, Map, Variable, Property, Subscript, Slice,
                             Parameter, Or, Xor, And, Not, Equal, NotEqual, LessThan, LessOrEqual, GreaterThan,
                             GreaterOrEqual, RegexMatch, IsNull, IsNotNull, In, StartsWith, EndsWith, Contains, Add,
                             Subtract, Multiply, Divide, Modulo, Power, Negate, FunctionCall, CountStar, Case,
                             ListComprehension, AllOf, AnyOf, NoneOf, SingleOf, Exists, Concat, LabelTest, TypeTest,
                             NormalFormTest, PatternPredicate, PatternComprehension, MapProjection, Reduce,
                             ShortestPath, CountSubquery, CollectSubquery>;
static_assert(std::tuple_size_v<ExprForms> == static_cast<std::size_t>(ExprKind::CollectSubquery) + 1);

template <ExprKind K>
using FormOf = std::tuple_element_t<static_cast<std::size_t>(K), ExprForms>;

namespace detail {
template <class Form, class... Forms>
consteval ExprKind kind_in(const std::tuple<Forms...>*) {
    std::size_t index = 0;
    const bool found = ((std::is_same_v<Form, Forms> || (++index, false)) || ...);
    if (!found) throw "not an expression form";
    return static_cast<ExprKind>(index);
}

template <class Form, class... Candidates>
inline constexpr bool is_one_of = (std::is_same_v<Form, Candidates> || ...);

// The one member of `Form`, and its type.
template <class Form>
auto only_member(const Form& form) {
    const auto& [member] = form;
    return member;
}
template <class Form>
using only_member_t = decltype(only_member(std::declval<const Form&>()));
}  // namespace detail

template <class Form>
inline constexpr ExprKind kind_of = detail::kind_in<Form>(static_cast<const ExprForms*>(nullptr));

// How an expression holds its form in its 16 bytes. A dense expression is one Expr per
// operand, so this is what a huge expression's memory is made of.
//  - A number, a truth value, a text (where it starts and how long: names, keys and
//    strings are views into the query text) and a list (where and how many) are held
//    in place. An operator's operands are such a list: a sum of a million terms is a
//    million operands, one expression each.
//  - A subscript's object and index are a pair in the arena, a single operand or a
//    subquery a part there, and a property its object and key together.
//  - The rarer forms are held whole in the arena.
// A form read back is a value made from these, whose references point at the parts in
// the arena (`Subscript::object` and `index` at the pair's two expressions); a form held
// whole is read as a reference to it. Either way what it refers to lives as long as the
// tree.
namespace held {
template <class Form>
inline constexpr bool in_place = detail::is_one_of<Form, Integer, Float, Bool, Null, CountStar>;
template <class Form>
inline constexpr bool text = detail::is_one_of<Form, Str, Variable, Parameter>;
template <class Form>
inline constexpr bool binary =
    detail::is_one_of<Form, Or, Xor, And, Equal, NotEqual, LessThan, LessOrEqual, GreaterThan, GreaterOrEqual,
                      RegexMatch, In, StartsWith, EndsWith, Contains, Add, Subtract, Multiply, Divide, Modulo, Power,
                      Concat>;
template <class Form>
inline constexpr bool list = binary<Form> || detail::is_one_of<Form, List, Map>;
template <class Form>
inline constexpr bool pair = std::is_same_v<Form, Subscript>;
template <class Form>
inline constexpr bool part = detail::is_one_of<Form, Not, IsNull, IsNotNull, Negate, Exists, Reduce, ShortestPath,
                                               CountSubquery, CollectSubquery>;
template <class Form>
inline constexpr bool whole =
    !in_place<Form> && !text<Form> && !list<Form> && !pair<Form> && !part<Form> && !std::is_same_v<Form, Property>;
}  // namespace held

struct PropertyParts;

class Expr {
public:
    Expr() = default;  // null
    Expr(Integer form) : kind_(ExprKind::Integer), integer_(form.value) {}
    Expr(Float form) : kind_(ExprKind::Float), float_(form.value) {}
    Expr(Bool form) : kind_(ExprKind::Bool), flag_(form.value) {}
    Expr(Null) {}
    Expr(CountStar) : kind_(ExprKind::CountStar) {}
    template <class Form>
        requires held::text<Form> || held::list<Form>
    Expr(Form form) : kind_(kind_of<Form>) {
        const auto [view] = form;
        data_ = const_cast<std::remove_const_t<std::remove_pointer_t<decltype(view.data())>>*>(view.data());
        size_ = static_cast<std::uint32_t>(view.size());
    }
    template <class Form>
        requires held::part<Form>
    Expr(Form form) : kind_(kind_of<Form>) {
        const auto [part] = form;
        data_ = const_cast<void*>(static_cast<const void*>(part.get()));
    }
    // A form held whole, copied into `arena`.
    template <class Form>
        requires held::whole<Form>
    Expr(Arena& arena, const Form& form) : kind_(kind_of<Form>), data_(&*arena.make(form)) {}

    // A subscript or an operator over two operands, which are copied into `arena`.
    template <ExprKind K>
        requires held::pair<FormOf<K>> || held::binary<FormOf<K>>
    static Expr pair(Arena& arena, Expr first, Expr second) {
        Expr* const operands = static_cast<Expr*>(arena.allocate(2 * sizeof(Expr), alignof(Expr)));
        operands[0] = first;
        operands[1] = second;
        Expr expr(K, operands);
        if constexpr (held::binary<FormOf<K>>) expr.size_ = 2;
        return expr;
    }
    // The operator `kind`, which folds to the left, over `operands`.
    static Expr operation(ExprKind kind, Span<Expr> operands) {
        Expr expr(kind, operands.begin());
        expr.size_ = operands.size();
        return expr;
    }
    static Expr property(Arena& arena, Expr object, std::string_view key);

    ExprKind kind() const { return kind_; }

    // The operands of an operator, a form Binary<K>; none for any other form.
    Span<Expr> operands() const;

    // The form this expression holds, whose kind it must be: a value, or a reference to a
    // form held whole.
    template <class Form>
    decltype(auto) as() const {
        if constexpr (std::is_same_v<Form, Integer>) {
            return Integer{integer_};
        } else if constexpr (std::is_same_v<Form, Float>) {
            return Float{float_};
        } else if constexpr (std::is_same_v<Form, Bool>) {
            return Bool{flag_};
        } else if constexpr (held::in_place<Form>) {
            return Form{};
        } else if constexpr (held::text<Form>) {
            return Form{std::string_view(static_cast<const char*>(data_), size_)};
        } else if constexpr (held::list<Form>) {
            using Items = detail::only_member_t<Form>;
            return Form{Items(static_cast<std::remove_reference_t<decltype(*Items().begin())>*>(data_), size_)};
        } else if constexpr (held::pair<Form>) {
            Expr* const operands = static_cast<Expr*>(data_);
            return Form{ExprRef(operands), ExprRef(operands + 1)};
        } else if constexpr (held::part<Form>) {
            using Part = detail::only_member_t<Form>;
            return Form{Part(static_cast<std::remove_const_t<std::remove_pointer_t<decltype(Part().get())>>*>(data_))};
        } else if constexpr (std::is_same_v<Form, Property>) {
            return property_form();
        } else {
            return static_cast<const Form&>(*static_cast<const Form*>(data_));
        }
    }

    // The form, where this expression is of its kind: a pointer, or an optional value.
    template <class Form>
    auto as_if() const {
        if constexpr (held::whole<Form>) {
            return kind_ == kind_of<Form> ? &as<Form>() : nullptr;
        } else {
            return kind_ == kind_of<Form> ? std::optional<Form>(as<Form>()) : std::nullopt;
        }
    }

private:
    Expr(ExprKind kind, void* data) : kind_(kind), data_(data) {}
    Property property_form() const;

    ExprKind kind_ = ExprKind::Null;
    bool flag_ = false;
    std::uint32_t size_ = 0;
    union {
        std::int64_t integer_;
        double float_;
        void* data_ = nullptr;
    };
};
// One Expr per operand and operator of a dense expression: keep them this small.
static_assert(sizeof(Expr) == 16);
static_assert(std::is_trivially_copyable_v<Expr> && std::is_trivially_destructible_v<Expr>);

struct PropertyParts {
    Expr object;
    std::string_view key;
};

inline Expr Expr::property(Arena& arena, Expr object, std::string_view key) {
    return Expr(ExprKind::Property, &*arena.make(PropertyParts{object, key}));
}

inline Span<Expr> Expr::operands() const {
    constexpr std::uint64_t operator_kinds = []<std::size_t... K>(std::index_sequence<K...>) {
        return ((held::binary<std::tuple_element_t<K, ExprForms>> ? std::uint64_t{1} << K : 0) | ...);
    }(std::make_index_sequence<std::tuple_size_v<ExprForms>>{});
    static_assert(std::tuple_size_v<ExprForms> <= 64);
    if ((operator_kinds >> static_cast<unsigned>(kind_) & 1) == 0) return {};
    return Span<Expr>(static_cast<Expr*>(data_), size_);
}

inline Property Expr::property_form() const {
    PropertyParts* const parts = static_cast<PropertyParts*>(data_);
    return Property{ExprRef(&parts->object), parts->key};
}

// Calls `f` with the form `expr` holds. Every kind is listed and there is no default, so
// `f` must take every form.
template <class F>
decltype(auto) visit(F&& f, const Expr& expr) {
    switch (expr.kind()) {
        case ExprKind::Integer: return f(expr.as<Integer>());
        case ExprKind::Float: return f(expr.as<Float>());
        case ExprKind::Str: return f(expr.as<Str>());
        case ExprKind::Bool: return f(expr.as<Bool>());
        case ExprKind::Null: return f(expr.as<Null>());
        case ExprKind::List: return f(expr.as<List>());
        case ExprKind::Map: return f(expr.as<Map>());
        case ExprKind::Variable: return f(expr.as<Variable>());
        case ExprKind::Property: return f(expr.as<Property>());
        case ExprKind::Subscript: return f(expr.as<Subscript>());
        case ExprKind::Slice: return f(expr.as<Slice>());
        case ExprKind::Parameter: return f(expr.as<Parameter>());
        case ExprKind::Or: return f(expr.as<Or>());
        case ExprKind::Xor: return f(expr.as<Xor>());
        case ExprKind::And: return f(expr.as<And>());
        case ExprKind::Not: return f(expr.as<Not>());
        case ExprKind::Equal: return f(expr.as<Equal>());
        case ExprKind::NotEqual: return f(expr.as<NotEqual>());
        case ExprKind::LessThan: return f(expr.as<LessThan>());
        case ExprKind::LessOrEqual: return f(expr.as<LessOrEqual>());
        case ExprKind::GreaterThan: return f(expr.as<GreaterThan>());
        case ExprKind::GreaterOrEqual: return f(expr.as<GreaterOrEqual>());
        case ExprKind::RegexMatch: return f(expr.as<RegexMatch>());
        case ExprKind::IsNull: return f(expr.as<IsNull>());
        case ExprKind::IsNotNull: return f(expr.as<IsNotNull>());
        case ExprKind::In: return f(expr.as<In>());
        case ExprKind::StartsWith: return f(expr.as<StartsWith>());
        case ExprKind::EndsWith: return f(expr.as<EndsWith>());
        case ExprKind::Contains: return f(expr.as<Contains>());
        case ExprKind::Add: return f(expr.as<Add>());
        case ExprKind::Subtract: return f(expr.as<Subtract>());
        case ExprKind::Multiply: return f(expr.as<Multiply>());
        case ExprKind::Divide: return f(expr.as<Divide>());
        case ExprKind::Modulo: return f(expr.as<Modulo>());
        case ExprKind::Power: return f(expr.as<Power>());
        case ExprKind::Negate: return f(expr.as<Negate>());
        case ExprKind::FunctionCall: return f(expr.as<FunctionCall>());
        case ExprKind::CountStar: return f(expr.as<CountStar>());
        case ExprKind::Case: return f(expr.as<Case>());
        case ExprKind::ListComprehension: return f(expr.as<ListComprehension>());
        case ExprKind::AllOf: return f(expr.as<AllOf>());
        case ExprKind::AnyOf: return f(expr.as<AnyOf>());
        case ExprKind::NoneOf: return f(expr.as<NoneOf>());
        case ExprKind::SingleOf: return f(expr.as<SingleOf>());
        case ExprKind::Exists: return f(expr.as<Exists>());
        case ExprKind::Concat: return f(expr.as<Concat>());
        case ExprKind::LabelTest: return f(expr.as<LabelTest>());
        case ExprKind::TypeTest: return f(expr.as<TypeTest>());
        case ExprKind::NormalFormTest: return f(expr.as<NormalFormTest>());
        case ExprKind::PatternPredicate: return f(expr.as<PatternPredicate>());
        case ExprKind::PatternComprehension: return f(expr.as<PatternComprehension>());
        case ExprKind::MapProjection: return f(expr.as<MapProjection>());
        case ExprKind::Reduce: return f(expr.as<Reduce>());
        case ExprKind::ShortestPath: return f(expr.as<ShortestPath>());
        case ExprKind::CountSubquery: return f(expr.as<CountSubquery>());
        case ExprKind::CollectSubquery: return f(expr.as<CollectSubquery>());
    }
    __builtin_unreachable();
}

// A literal value: it holds no expression, name or scope.
inline bool is_literal(const Expr& expr) {
    switch (expr.kind()) {
        case ExprKind::Integer:
        case ExprKind::Float:
        case ExprKind::Str:
        case ExprKind::Bool:
        case ExprKind::Null:
            return true;
        default:
            return false;
    }
}

struct MapEntry {
    std::string_view key;
    Expr value;
};
struct CaseAlternative {
    Expr when;
    Expr then;
};

// An operator's or a subscript's expression over its two operands, which move into `arena`.
template <ExprKind K>
Expr binary(Arena& arena, Expr left, Expr right) {
    return Expr::pair<K>(arena, left, right);
}

template <ExprKind K>
Expr unary(Arena& arena, Expr operand) {
    return Expr{Unary<K>{arena.make(operand)}};
}

// Operands joined by operators that fold to the left, gathered as they are read: a run
// of one operator becomes one expression over all its operands, which grow as a list in
// the arena.
class OperatorChain {
public:
    OperatorChain(Arena& arena, Expr first) : operands_(arena), result_(first) {}

    void add(ExprKind op, Expr operand) {
        if (op != op_ && !operands_.empty()) result_ = Expr::operation(op_, operands_.take());
        if (operands_.empty()) {
            op_ = op;
            operands_.push_back(result_);
        }
        operands_.push_back(operand);
    }

    Expr take() {
        if (!operands_.empty()) result_ = Expr::operation(op_, operands_.take());
        return result_;
    }

private:
    ListBuilder<Expr> operands_;
    Expr result_;
    ExprKind op_ = ExprKind::Null;
};

// Calls `f` on every expression `expr` holds directly, in source order: `f(const ExprRef&)`
// for a part held by reference, set or not, and `f(const Expr&)` for one held in place (list
// items, operands, map values, arguments, CASE alternatives). The patterns and subqueries
// some forms hold are not entered. Every form is listed and there is no default arm, so a
// new form does not compile until it says what it holds, and every walk built on this
// sees it.
template <class F>
void for_each_child(const Expr& expr, F&& f) {
    visit(Overloaded{
              [&]<ExprKind K>(const Binary<K>& e) {
                  for (const Expr& operand : e.operands) f(operand);
              },
              [&]<ExprKind K>(const Unary<K>& e) { f(e.operand); },
              [&]<ExprKind K>(const Quantifier<K>& e) {
                  f(e.list);
                  f(e.filter);
              },
              [&](const List& e) {
                  for (const Expr& item : e.items) f(item);
              },
              [&](const Map& e) {
                  for (const MapEntry& entry : e.entries) f(entry.value);
              },
              [&](const Property& e) { f(e.object); },
              [&](const Subscript& e) {
                  f(e.object);
                  f(e.index);
              },
              [&](const Slice& e) {
                  f(e.object);
                  f(e.from);
                  f(e.to);
              },
              [&](const FunctionCall& e) {
                  for (const Expr& argument : e.args) f(argument);
              },
              [&](const Case& e) {
                  f(e.subject);
                  for (const CaseAlternative& alternative : e.alternatives) {
                      f(alternative.when);
                      f(alternative.then);
                  }
                  f(e.else_result);
              },
              [&](const ListComprehension& e) {
                  f(e.list);
                  f(e.filter);
                  f(e.projection);
              },
              [&](const LabelTest& e) { f(e.subject); },
              [&](const TypeTest& e) { f(e.operand); },
              [&](const NormalFormTest& e) { f(e.operand); },
              [&](const PatternComprehension& e) {
                  f(e.where);
                  f(e.projection);
              },
              [&](const MapProjection& e) {
                  for (const MapProjectionItem& item : e.items) f(item.value);
              },
              [&](const Reduce& e) {
                  f(e.parts->init);
                  f(e.parts->list);
                  f(e.parts->expression);
              },
              [](const Integer&) {}, [](const Float&) {}, [](const Str&) {}, [](const Bool&) {},
              [](const Null&) {}, [](const Variable&) {}, [](const Parameter&) {}, [](const CountStar&) {},
              [](const Exists&) {}, [](const PatternPredicate&) {}, [](const ShortestPath&) {},
              [](const CountSubquery&) {}, [](const CollectSubquery&) {},
          },
          expr);
}

// for_each_child for walks that need no reference: `f(const Expr*)` on every expression `expr`
// holds directly, in source order, with nullptr for an optional part that is absent.
template <class F>
void for_each_subexpression(const Expr& expr, F&& f) {
    for_each_child(expr, Overloaded{
                             [&](const ExprRef& part) { f(part.get()); },
                             [&](const Expr& child) { f(&child); },
                         });
}

// SET and REMOVE targets: a variable and its chain of property keys.
struct PropertyExpr {
    std::string_view variable;
    Span<std::string_view> keys;
};

// Properties of a node or relationship pattern.
struct MapOrParam {
    struct Param {
        std::string_view name;
    };
    std::variant<Map, Param> value;
};

// ---- patterns ----

enum class Direction : std::uint8_t { Outgoing = 0, Incoming = 1, Undirected = 2 };

struct NodePattern {
    std::optional<std::string_view> variable;
    Span<std::string_view> labels;  // a plain conjunction (:A:B, :A&B); empty otherwise
    Ref<MapOrParam> properties;     // held apart, as the parts below, for a small pattern
    // cypher5, each held apart so that a node pattern stays small where it has none:
    Ref<LabelExpr> label_expression;  // any other label expression
    ExprRef where;                    // (n WHERE n.x > 1)
};

struct Range {
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;
};

struct RelationshipPattern {
    std::optional<std::string_view> variable;
    Span<std::string_view> rel_types;  // alternatives (:A|B); empty for any other expression
    Ref<MapOrParam> properties;
    Ref<Range> range;  // also a cypher5 quantifier: -[:R]->{1,3}
    Direction direction = Direction::Undirected;
    // cypher5, each held apart so that a relationship pattern stays small where it has none:
    Ref<LabelExpr> type_expression;  // any other type expression
    ExprRef where;                   // -[r WHERE r.x > 1]->
};

struct ParenthesizedPath;

struct PatternStep {
    RelationshipPattern relationship;
    NodePattern node;
    // cypher5: a parenthesized path, such as ((a)-->(b)){1,3}, standing between the node
    // before and `node` in place of `relationship` (which is then empty and undirected);
    // a node that is not written on either side of it is an empty one.
    Ref<ParenthesizedPath> path;
};

struct PatternPart {
    std::optional<std::string_view> variable;
    NodePattern start;
    Span<PatternStep> chain;
};

struct ParenthesizedPath {
    PatternPart part;
    std::optional<Expr> where;
    std::optional<Range> quantifier;  // absent when none is written
};

struct Pattern {
    Span<PatternPart> parts;
};

// ---- clauses ----

struct ReturnItem {
    Expr expr;
    std::optional<std::string_view> alias;
};

// The name a projection item is seen by: its alias, or the variable it is; none for
// another expression without an alias.
inline std::optional<std::string_view> column_name(const ReturnItem& item) {
    if (item.alias) return item.alias;
    if (const auto variable = item.expr.as_if<Variable>()) return variable->name;
    return std::nullopt;
}

struct SortItem {
    Expr expr;
    bool descending = false;
};

struct WithClause {
    Span<ReturnItem> items;
    bool star = false;  // WITH *, and in cypher5 WITH *, x AS y
    std::optional<Span<SortItem>> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;
    std::optional<Expr> where_clause;
    bool distinct = false;
};

struct ReturnItems {
    struct All {};
    std::variant<All, Span<ReturnItem>> value;
};

struct ReturnClause {
    ReturnItems items;
    bool star = false;  // RETURN *, and in cypher5 RETURN *, x AS y
    std::optional<Span<SortItem>> order_by;
    std::optional<Expr> skip;
    std::optional<Expr> limit;
    bool distinct = false;
};

struct YieldItem {
    std::string_view variable;
    std::optional<std::string_view> field;
};

struct CallClause {
    std::string_view procedure;
    Span<Expr> args;
    Span<YieldItem> yield_items;
    bool yield_all = false;                  // cypher5: a standalone CALL ... YIELD *
    std::optional<Expr> where_clause;        // cypher5: YIELD ... WHERE
};

struct RegularQuery;

struct ReadingClause {
    struct Match {
        Pattern pattern;
        std::optional<Expr> where_clause;
        bool optional = false;
    };
    struct Unwind {
        Expr expr;
        std::string_view variable;
    };
    using Call = CallClause;
    // cypher5: CALL { ... } and CALL (x, y) { ... }
    struct CallSubquery {
        // The variables CALL (...) imports; absent without a scope clause, where the
        // subquery's leading WITH imports instead.
        std::optional<Span<std::string_view>> imports;
        bool imports_all = false;  // CALL (*)
        Ref<RegularQuery> query;
    };
    // cypher5: LOAD CSV ... FROM source AS variable
    struct LoadCsv {
        Expr source;
        std::string_view variable;
    };
    std::variant<Match, Unwind, Call, CallSubquery, LoadCsv> value;
};

struct SetItem {
    struct Property {
        PropertyExpr target;
        Expr value;
    };
    struct Assign {
        std::string_view variable;
        Expr value;
    };
    struct AddAssign {
        std::string_view variable;
        Expr value;
    };
    struct Labels {
        std::string_view variable;
        Span<std::string_view> labels;
    };
    std::variant<Property, Assign, AddAssign, Labels> value;
};

struct RemoveItem {
    struct Labels {
        std::string_view variable;
        Span<std::string_view> labels;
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
        Span<Span<SetItem>> on_match;
        Span<Span<SetItem>> on_create;
    };
    struct Set {
        Span<SetItem> items;
    };
    struct Remove {
        Span<RemoveItem> items;
    };
    struct Delete {
        Span<Expr> exprs;
        bool detach = false;
    };
    // cypher5: FOREACH (variable IN list | clauses)
    struct Foreach {
        std::string_view variable;
        Expr list;
        Span<UpdatingClause> clauses;
    };
    std::variant<Create, Merge, Set, Remove, Delete, Foreach> value;
};

// ---- queries ----

struct QueryPart {
    Span<ReadingClause> reading_clauses;
    Span<UpdatingClause> updating_clauses;
    WithClause with_clause;
};

struct MultiPartQuery {
    Span<QueryPart> parts;
    Span<ReadingClause> reading_clauses;
    Span<UpdatingClause> updating_clauses;
    std::optional<ReturnClause> return_clause;
};

struct SingleQuery {
    struct SinglePart {
        Span<ReadingClause> reading_clauses;
        Span<UpdatingClause> updating_clauses;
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
    Span<UnionPart> unions;
};

struct CypherQuery {
    struct Regular {
        RegularQuery query;
    };
    struct StandaloneCall {
        CallClause call;
    };
    // cypher5: an index, constraint or SHOW command, which is not examined
    struct Command {};
    std::variant<Regular, StandaloneCall, Command> value;
};

struct ExistsSubquery {
    std::variant<Pattern, RegularQuery> value;
};

static_assert(std::is_trivially_destructible_v<CypherQuery>);

// A query's tree with the arena it lives in: the tree stays valid while this lives,
// wherever it moves, and goes with it.
class SyntaxTree {
public:
    SyntaxTree(Arena arena, CypherQuery query) : arena_(std::move(arena)), query_(query) {}

    const CypherQuery& query() const { return query_; }
    const CypherQuery& operator*() const { return query_; }
    const CypherQuery* operator->() const { return &query_; }
    const Arena& arena() const { return arena_; }

private:
    Arena arena_;
    CypherQuery query_;
};

}  // namespace corvane::syntax
