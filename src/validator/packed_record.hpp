// A validation's outcome packed into one run of bytes, for results kept long after their
// validation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "validator/corvane.hpp"

namespace corvane {

// What a ValidationRecord holds, in one run of bytes: the error counts, the messages, then
// the places. A record holds a vector and a string per finding, and a batch's results are
// freed one after another on one thread; packed, a record fits in the result that keeps
// it, and a valid record takes no bytes.

// The bytes `record` packs into.
std::size_t packed_size(const ValidationRecord& record);

// Packs `record` into `out`, which has room for packed_size(record) bytes.
void pack(const ValidationRecord& record, char* out);

// A packed record, read where its bytes are.
class PackedRecordView {
public:
    explicit PackedRecordView(std::string_view bytes) : bytes_(bytes) {}

    ValidationRecord unpack() const;

    bool is_valid() const { return error_count() == 0; }
    // Syntax errors and semantic errors together.
    std::size_t error_count() const;
    // The messages, in the order of the record's lists.
    std::vector<std::string_view> syntax_errors() const;
    std::vector<std::string_view> semantic_errors() const;
    std::vector<std::string_view> errors() const;

private:
    struct Header {
        std::uint32_t syntax_errors;
        std::uint32_t semantic_errors;
        std::uint32_t places;
    };
    Header header() const;
    // The messages from the `first` to the one before `last`, counted over both lists.
    std::vector<std::string_view> messages(std::size_t first, std::size_t last) const;

    std::string_view bytes_;
};

}  // namespace corvane
