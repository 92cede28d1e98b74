#include "parser/syntax_tree.hpp"

#include <array>

namespace corvane::syntax {

struct ExprBoxAccess {
    static Expr*& pointer(ExprBox& box) { return box.ptr_; }
};

namespace {

// Calls `f` on every expression box held directly by `expr` (not on expressions held by
// value in lists, nor inside patterns and subqueries, which are bounded by bracket
// nesting). Every form is listed, so a new one with a box is not missed.
template <class F>
void for_each_child_box(Expr& expr, F&& f) {
    std::visit(Overloaded{
                   [&]<ExprKind K>(Binary<K>& e) {
                       f(e.left);
                       f(e.right);
                   },
                   [&]<ExprKind K>(Unary<K>& e) { f(e.operand); },
                   [&]<ExprKind K>(Quantifier<K>& e) {
                       f(e.list);
                       f(e.filter);
                   },
                   [&](Property& e) { f(e.object); },
                   [&](Subscript& e) {
                       f(e.object);
                       f(e.index);
                   },
                   [&](Slice& e) {
                       f(e.object);
                       f(e.from);
                       f(e.to);
                   },
                   [&](Case& e) {
                       f(e.subject);
                       f(e.else_result);
                   },
                   [&](ListComprehension& e) {
                       f(e.list);
                       f(e.filter);
                       f(e.projection);
                   },
                   [&](LabelTest& e) { f(e.subject); },
                   [&](TypeTest& e) { f(e.operand); },
                   [&](NormalFormTest& e) { f(e.operand); },
                   [&](PatternComprehension& e) {
                       f(e.where);
                       f(e.projection);
                   },
                   [&](Reduce& e) {
                       f(e.parts->init);
                       f(e.parts->list);
                       f(e.parts->expression);
                   },
                   [](Integer&) {}, [](Float&) {}, [](Str&) {}, [](Bool&) {}, [](Null&) {}, [](List&) {},
                   [](Map&) {}, [](Variable&) {}, [](Parameter&) {}, [](FunctionCall&) {}, [](CountStar&) {},
                   [](Exists&) {}, [](PatternPredicate&) {}, [](MapProjection&) {}, [](ShortestPath&) {},
                   [](CountSubquery&) {}, [](CollectSubquery&) {},
               },
               expr.value);
}

// A stack that stays off the heap for the common shallow case.
template <class T>
class WorkStack {
public:
    void push(T item) {
        if (size_ < inline_.size()) {
            inline_[size_++] = item;
        } else {
            spill_.push_back(item);
        }
    }
    bool empty() const { return size_ == 0 && spill_.empty(); }
    T pop() {
        if (!spill_.empty()) {
            T item = spill_.back();
            spill_.pop_back();
            return item;
        }
        return inline_[--size_];
    }

private:
    std::array<T, 16> inline_{};
    std::size_t size_ = 0;
    std::vector<T> spill_;
};

void destroy_iteratively(Expr* root) {
    WorkStack<Expr*> pending;
    pending.push(root);
    while (!pending.empty()) {
        Expr* expr = pending.pop();
        for_each_child_box(*expr, [&](ExprBox& child) {
            Expr*& pointer = ExprBoxAccess::pointer(child);
            if (pointer != nullptr) {
                pending.push(pointer);
                pointer = nullptr;
            }
        });
        delete expr;
    }
}

// While a copy is running on this thread, nested box copies only note what they must
// copy; the outermost copy then works the list off in a loop instead of recursing.
struct CopyJob {
    const Expr* source;
    ExprBox* target;
};
thread_local std::vector<CopyJob>* pending_copies = nullptr;

class CopyScope {
public:
    explicit CopyScope(std::vector<CopyJob>& jobs) { pending_copies = &jobs; }
    ~CopyScope() { pending_copies = nullptr; }
    CopyScope(const CopyScope&) = delete;
    CopyScope& operator=(const CopyScope&) = delete;
};

}  // namespace

ExprBox::ExprBox(Expr expr) : ptr_(new Expr(std::move(expr))) {}

ExprBox::ExprBox(const ExprBox& other) {
    if (other.ptr_ == nullptr) return;
    if (pending_copies != nullptr) {
        pending_copies->push_back({other.ptr_, this});
        return;
    }
    std::vector<CopyJob> jobs;
    CopyScope scope(jobs);
    ptr_ = new Expr(*other.ptr_);
    while (!jobs.empty()) {
        const CopyJob job = jobs.back();
        jobs.pop_back();
        ExprBoxAccess::pointer(*job.target) = new Expr(*job.source);
    }
}

ExprBox& ExprBox::operator=(const ExprBox& other) {
    if (this != &other) *this = ExprBox(other);
    return *this;
}

ExprBox& ExprBox::operator=(ExprBox&& other) noexcept {
    if (this != &other) {
        if (ptr_ != nullptr) destroy_iteratively(ptr_);
        ptr_ = other.ptr_;
        other.ptr_ = nullptr;
    }
    return *this;
}

ExprBox::~ExprBox() {
    if (ptr_ != nullptr) destroy_iteratively(ptr_);
}

}  // namespace corvane::syntax
