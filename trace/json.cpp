/*
 * Turns JSON text into a tree of values and back. A recursive-descent parser walks the text once,
 * with one shared position that each step leaves just past what it consumed, and the first failure
 * unwinds the whole descent. Numbers are only checked for their form while parsing; they are
 * converted when a caller asks for a double or an integer. The writer walks the same tree and
 * appends to the caller's string.
 */
#include "trace/json.h"

#include "trace/values.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kvltrace::json {
namespace {

// Bounds the recursion, so that deep input cannot exhaust the stack. The outermost value has depth
// 0, so 65 nested brackets still parse, and a value inside the 65th is refused.
constexpr int kMaxDepth = 64;

// Good for one text: the position and the first problem are not reset. It holds only a view, so
// the text must outlive the parser.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    std::optional<Value> document(std::string& error)
    {
        Value v;
        skipSpace();
        if (!value(v, 0)) {
            error = problem_ + " at byte " + std::to_string(pos_);
            return std::nullopt;
        }
        skipSpace();
        if (pos_ != s_.size()) {
            error = "unexpected text after the value at byte " + std::to_string(pos_);
            return std::nullopt;
        }
        return v;
    }

private:
    // Returns false so that a caller can report and leave in one statement. The first problem is
    // kept. The position is not stored here: nothing advances after a failure, so document() still
    // finds it where parsing stopped.
    bool fail(const char* what)
    {
        if (problem_.empty())
            problem_ = what;
        return false;
    }

    void skipSpace()
    {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    bool literal(std::string_view word)
    {
        // substr stops at the end of the text, so a cut-off "tru" simply compares unequal. "truex"
        // passes here, and its "x" is refused by whoever expects the next token.
        if (s_.substr(pos_, word.size()) != word)
            return fail("invalid literal");
        pos_ += word.size();
        return true;
    }

    bool value(Value& v, int depth)
    {
        if (depth > kMaxDepth)
            return fail("nested too deeply");
        if (pos_ >= s_.size())
            return fail("unexpected end");
        switch (s_[pos_]) {
        case '{': return object(v, depth);
        case '[': return array(v, depth);
        case '"': v.type = Value::Type::string; return string(v.text);
        case 't': v.type = Value::Type::boolean; v.boolean = true; return literal("true");
        case 'f': v.type = Value::Type::boolean; v.boolean = false; return literal("false");
        case 'n': v.type = Value::Type::null; return literal("null");
        // Anything else is taken for a number, so a stray character is reported by number() as an
        // invalid value.
        default: return number(v);
        }
    }

    bool object(Value& v, int depth)
    {
        v.type = Value::Type::object;
        ++pos_;
        skipSpace();
        // The empty object is accepted only here, before the loop. After a comma a name must
        // follow, so {"a":1,} is refused.
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != '"')
                return fail("expected a member name");
            // Fresh for each pass, because string() appends to what it is given.
            Member member;
            if (!string(member.name))
                return false;
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != ':')
                return fail("expected ':'");
            ++pos_;
            skipSpace();
            if (!value(member.value, depth + 1))
                return false;
            // Duplicate names are all kept, in order; find() then returns the first.
            v.members.push_back(std::move(member));
            skipSpace();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == '}') {
                ++pos_;
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    bool array(Value& v, int depth)
    {
        v.type = Value::Type::array;
        ++pos_;
        skipSpace();
        // As with objects, only an empty array may close here: in [1,] the value after the comma
        // is missing and number() refuses the bracket.
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            skipSpace();
            Value item;
            if (!value(item, depth + 1))
                return false;
            v.items.push_back(std::move(item));
            skipSpace();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == ']') {
                ++pos_;
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    // Reads four hex digits, highest first: "00e9" gives 0, 0, 0xE, then 0xE9.
    bool hex4(uint32_t& code)
    {
        if (pos_ + 4 > s_.size())
            return fail("short \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[pos_++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return fail("invalid \\u escape");
        }
        return true;
    }

    // Puts the high bits in the lead byte and six bits in each following byte: 0xE9 becomes 0xC3
    // 0xA9.
    static void appendUtf8(std::string& out, uint32_t c)
    {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    bool escape(std::string& out)
    {
        if (pos_ >= s_.size())
            return fail("unexpected end");
        const char c = s_[pos_++];
        switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return fail("invalid escape");
        }
        uint32_t code = 0;
        if (!hex4(code))
            return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            uint32_t low = 0;
            if (s_.substr(pos_, 2) != "\\u")
                return fail("lone high surrogate");
            pos_ += 2;
            if (!hex4(low))
                return false;
            if (low < 0xDC00 || low > 0xDFFF)
                return fail("lone high surrogate");
            appendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
            return true;
        }
        if (code >= 0xDC80 && code <= 0xDCFF) {  // an escaped byte
            out += static_cast<char>(code - 0xDC00);
            return true;
        }
        if (code >= 0xDC00 && code <= 0xDFFF)
            return fail("lone low surrogate");
        appendUtf8(out, code);
        return true;
    }

    bool string(std::string& out)
    {
        ++pos_;  // the opening quote
        while (pos_ < s_.size()) {
            // Unsigned, because where char is signed a byte from 0x80 up would be negative and be
            // refused as a control character.
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                ++pos_;
                if (!escape(out))
                    return false;
                continue;
            }
            if (c < 0x20)
                return fail("control character in a string");
            // Copies one whole character at a time. Refusing a length of 0 also keeps the loop
            // from standing still.
            const std::size_t n = utf8CharLength(s_.substr(pos_));
            if (n == 0)
                return fail("invalid UTF-8 in a string");
            out.append(s_.data() + pos_, n);
            pos_ += n;
        }
        return fail("unterminated string");
    }

    bool number(Value& v)
    {
        const std::size_t begin = pos_;
        // Returns how many digits were passed, so that "1." and "1e" can be refused for having
        // none.
        auto digits = [&] {
            const std::size_t from = pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9')
                ++pos_;
            return pos_ - from;
        };
        if (pos_ < s_.size() && s_[pos_] == '-')
            ++pos_;
        // A leading zero stands alone: "01" ends after the 0, and the caller refuses the 1 that is
        // left.
        if (pos_ < s_.size() && s_[pos_] == '0')
            ++pos_;
        else if (digits() == 0)
            return fail("invalid value");
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (digits() == 0)
                return fail("invalid number");
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-'))
                ++pos_;
            if (digits() == 0)
                return fail("invalid number");
        }
        v.type = Value::Type::number;
        v.text.assign(s_.substr(begin, pos_ - begin));
        return true;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::string problem_;
};

}  // namespace

// A linear search; the pointer leads into members and is valid only while that vector is
// unchanged.
const Value* Value::find(std::string_view key) const
{
    for (const auto& [name, value] : members)
        if (name == key)
            return &value;
    return nullptr;
}

double Value::number() const
{
    // from_chars leaves d untouched when the number is out of range, so 1e999 also gives NaN.
    double d = std::numeric_limits<double>::quiet_NaN();
    if (type == Type::number)
        std::from_chars(text.data(), text.data() + text.size(), d);
    return d;
}

std::optional<int64_t> Value::integer() const
{
    if (type != Type::number)
        return std::nullopt;
    int64_t i = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
    // Both tests are needed: "1.5" converts without error but stops at the point, while
    // 9223372036854775808 is read to its end but overflows.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return i;
}

std::optional<Value> parse(std::string_view text, std::string& error)
{
    return Parser(text).document(error);
}

void write(std::string& out, const Value& value)
{
    switch (value.type) {
    case Value::Type::null: out += "null"; break;
    case Value::Type::boolean: out += value.boolean ? "true" : "false"; break;
    // Written unchecked, so a value built in code must hold valid JSON number text.
    case Value::Type::number: out += value.text; break;
    case Value::Type::string: appendJsonString(out, value.text); break;
    case Value::Type::array:
        out += '[';
        for (std::size_t i = 0; i < value.items.size(); ++i) {
            if (i > 0)
                out += ',';
            write(out, value.items[i]);
        }
        out += ']';
        break;
    case Value::Type::object:
        out += '{';
        for (std::size_t i = 0; i < value.members.size(); ++i) {
            if (i > 0)
                out += ',';
            appendJsonString(out, value.members[i].name);
            out += ':';
            write(out, value.members[i].value);
        }
        out += '}';
        break;
    }
}

}  // namespace kvltrace::json
