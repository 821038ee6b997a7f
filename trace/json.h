// A small JSON reader and writer for trace files. Numbers keep the text they were written with, so
// they are written back unchanged; strings hold bytes, and \udc80 .. \udcff (a lone low surrogate,
// as the trace writes a byte that is not valid UTF-8) reads back as that byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvltrace::json {

struct Member;

struct Value {
    enum class Type { null, boolean, number, string, array, object };
    Type type = Type::null;
    bool boolean = false;
    std::string text;  // a string's bytes, or a number's text as written
    std::vector<Value> items;
    std::vector<Member> members;  // in the order written

    bool is(Type t) const { return type == t; }
    // The member of an object with this key, or nullptr.
    const Value* find(std::string_view key) const;
    // A number's value (NaN when the text is not a number).
    double number() const;
    // A number as a whole number; nullopt when it has a fraction or exponent or does not fit.
    std::optional<int64_t> integer() const;
};

struct Member {
    std::string name;
    Value value;
};

// Parses one JSON text (surrounding white space allowed). On failure returns nullopt and puts the
// problem and its byte offset into error.
std::optional<Value> parse(std::string_view text, std::string& error);

// Appends the value as compact JSON.
void write(std::string& out, const Value& value);

}  // namespace kvltrace::json
