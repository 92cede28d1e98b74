// A validation's outcome packed into one string, for results kept long after their
// validation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "validator/corvane.hpp"

namespace corvane {

// What a ValidationRecord holds, in one buffer: the error counts, the messages, then the
// places. A record holds a vector and a string per finding, and a batch's results are
// freed one after another on one thread; packed, each is one allocation, and a valid
// record none.
class PackedRecord {
public:
    PackedRecord() = default;  // a valid record
    explicit PackedRecord(const ValidationRecord& record);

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

    std::string bytes_;
};

}  // namespace corvane
