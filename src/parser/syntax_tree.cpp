#include "parser/syntax_tree.hpp"

#include <array>

namespace corvane::syntax {

struct ExprBoxAccess {
    static Expr*& pointer(ExprBox& box) { return box.ptr_; }
};

namespace {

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

// Each box below `root` is emptied before its holder is deleted, so no destructor
// recurses into a box. Expressions held in place (list items, arguments) are destroyed
// with their holder: they sit inside brackets, whose nesting is bounded.
void destroy_iteratively(Expr* root) {
    WorkStack<Expr*> pending;
    pending.push(root);
    while (!pending.empty()) {
        Expr* expr = pending.pop();
        for_each_child(*expr, Overloaded{
                                  // The walk is read-only, but this expression is ours to take apart.
                                  [&](const ExprBox& child) {
                                      Expr*& pointer = ExprBoxAccess::pointer(const_cast<ExprBox&>(child));
                                      if (pointer != nullptr) {
                                          pending.push(pointer);
                                          pointer = nullptr;
                                      }
                                  },
                                  [](const Expr&) {},
                              });
        delete expr;
    }
}

}  // namespace

ExprBox::ExprBox(Expr expr) : ptr_(new Expr(std::move(expr))) {}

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
