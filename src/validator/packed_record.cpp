/*
 * Flattens a ValidationRecord into bytes and reads it back. The layout is three 32-bit counts
 * (syntax errors, semantic errors, places), then the messages in that order, then the places.
 * packed_size, pack and unpack each spell this layout out, so a change to one must be made in all
 * three. Numbers are copied in the machine's own byte order, and nothing marks the format or its
 * version.
 */
#include "validator/packed_record.hpp"

#include <cstring>

namespace corvane {
namespace {

// Writes the packed values into a buffer sized for them beforehand.
class Writer {
public:
    explicit Writer(char* at) : at_(at) {}
    void number(std::uint32_t value) {
        // memcpy, because texts of any length come before a number and leave it at an unaligned
        // address.
        std::memcpy(at_, &value, sizeof value);
        at_ += sizeof value;
    }
    void text(std::string_view text) {
        const std::uint64_t size = text.size();
        std::memcpy(at_, &size, sizeof size);
        at_ += sizeof size;
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    void byte(std::uint8_t value) { *at_++ = static_cast<char>(value); }

private:
    char* at_;
};

// Reads the packed values in the order they were put.
class Reader {
public:
    explicit Reader(const char* at) : at_(at) {}
    std::uint32_t number() {
        std::uint32_t value;
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    std::string_view text() {
        std::uint64_t size;
        std::memcpy(&size, at_, sizeof size);
        at_ += sizeof size;
        // Views the packed bytes without copying, so the text lasts only as long as they do.
        const std::string_view text(at_, size);
        at_ += size;
        return text;
    }
    std::uint8_t byte() { return static_cast<std::uint8_t>(*at_++); }

private:
    const char* at_;
};

constexpr std::size_t header_size = 3 * sizeof(std::uint32_t);
// A text's length: a message quotes names from the query, which may be near 4 GiB.
constexpr std::size_t text_size = sizeof(std::uint64_t);

// A record without findings packs into no bytes at all.
bool holds_nothing(const ValidationRecord& record) {
    return record.syntax_errors.empty() && record.semantic_errors.empty() && record.places.empty();
}

}  // namespace

// Must count exactly what pack writes, as Writer checks no bounds. One syntax error "bad" with one
// place and no suggestion takes 12 + (8 + 3) + (1 + 16 + 8) = 48 bytes.
std::size_t packed_size(const ValidationRecord& record) {
    if (holds_nothing(record)) return 0;
    std::size_t size = header_size;
    for (const auto* list : {&record.syntax_errors, &record.semantic_errors}) {
        for (const std::string& message : *list) size += text_size + message.size();
    }
    for (const FindingPlace& place : record.places) {
        size += 1 + 4 * sizeof(std::uint32_t) + text_size + place.suggestion.size();
    }
    return size;
}

void pack(const ValidationRecord& record, char* out) {
    // Leaves `out` untouched, in line with a packed size of 0.
    if (holds_nothing(record)) return;
    Writer writer(out);
    writer.number(static_cast<std::uint32_t>(record.syntax_errors.size()));
    writer.number(static_cast<std::uint32_t>(record.semantic_errors.size()));
    writer.number(static_cast<std::uint32_t>(record.places.size()));
    for (const auto* list : {&record.syntax_errors, &record.semantic_errors}) {
        for (const std::string& message : *list) writer.text(message);
    }
    for (const FindingPlace& place : record.places) {
        writer.byte(static_cast<std::uint8_t>(place.kind));
        // unpack reads these four back in the same order.
        for (const std::uint32_t number : {place.line, place.column, place.end_line, place.end_column}) {
            writer.number(number);
        }
        writer.text(place.suggestion);
    }
}

PackedRecordView::Header PackedRecordView::header() const {
    // No bytes means a record without findings, so there is no header to read.
    if (bytes_.empty()) return {0, 0, 0};
    Reader reader(bytes_.data());
    const std::uint32_t syntax_errors = reader.number();
    const std::uint32_t semantic_errors = reader.number();
    return {syntax_errors, semantic_errors, reader.number()};
}

std::size_t PackedRecordView::error_count() const {
    const Header counts = header();
    // Widened before adding, so that two large 32-bit counts cannot wrap.
    return std::size_t{counts.syntax_errors} + counts.semantic_errors;
}

// Needs first <= last <= error_count(). Messages have no index, so those before `first` are read
// and dropped to reach the rest: with 1 syntax and 2 semantic errors, semantic_errors() asks for 1
// to 3, reads three and keeps two.
std::vector<std::string_view> PackedRecordView::messages(std::size_t first, std::size_t last) const {
    std::vector<std::string_view> messages;
    // Also keeps an empty view from being read past its end, as both counts are then 0.
    if (first == last) return messages;
    messages.reserve(last - first);
    Reader reader(bytes_.data() + header_size);
    for (std::size_t i = 0; i < last; ++i) {
        const std::string_view message = reader.text();
        if (i >= first) messages.push_back(message);
    }
    return messages;
}

std::vector<std::string_view> PackedRecordView::syntax_errors() const { return messages(0, header().syntax_errors); }

std::vector<std::string_view> PackedRecordView::semantic_errors() const {
    const Header counts = header();
    return messages(counts.syntax_errors, std::size_t{counts.syntax_errors} + counts.semantic_errors);
}

std::vector<std::string_view> PackedRecordView::errors() const { return messages(0, error_count()); }

// Copies each text into the record, which therefore outlives the packed bytes. One reader runs
// through all three lists, so they must be read in the order they were packed.
ValidationRecord PackedRecordView::unpack() const {
    ValidationRecord record;
    if (bytes_.empty()) return record;
    const Header counts = header();
    Reader reader(bytes_.data() + header_size);
    for (std::uint32_t i = 0; i < counts.syntax_errors; ++i) record.syntax_errors.emplace_back(reader.text());
    for (std::uint32_t i = 0; i < counts.semantic_errors; ++i) record.semantic_errors.emplace_back(reader.text());
    record.places.reserve(counts.places);
    for (std::uint32_t i = 0; i < counts.places; ++i) {
        FindingPlace& place = record.places.emplace_back();
        place.kind = static_cast<FindingKind>(reader.byte());
        place.line = reader.number();
        place.column = reader.number();
        place.end_line = reader.number();
        place.end_column = reader.number();
        place.suggestion = reader.text();
    }
    return record;
}

}  // namespace corvane
