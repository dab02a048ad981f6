// A small reader of JSON documents for the tests: the commands' documents are read as
// a script would read them, keys in their order, numbers with their text.
#pragma once

#include <cctype>
#include <charconv>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zen::testing_support {

struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;  // a string's value, or a number as written
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;  // in document order

    // The member `key` of an object; throws when there is none.
    const Json& operator[](const std::string& key) const {
        for (const auto& [k, v] : members)
            if (k == key) return v;
        throw std::out_of_range("no key " + key);
    }
    const Json& operator[](std::size_t i) const { return items.at(i); }
    bool has(const std::string& key) const {
        for (const auto& m : members)
            if (m.first == key) return true;
        return false;
    }
    // The position of `key` among the object's members, or -1.
    int position(const std::string& key) const {
        for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i].first == key) return static_cast<int>(i);
        return -1;
    }
    // A number written as a whole number (no fraction, no exponent).
    bool integer() const { return kind == Kind::Number && text.find_first_of(".eE") == std::string::npos; }
};

namespace json_detail {

struct Reader {
    std::string_view s;
    std::size_t at = 0;

    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(std::string("JSON: ") + what + " at offset " + std::to_string(at));
    }
    void space() {
        while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
    }
    bool take(char c) {
        space();
        if (at < s.size() && s[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail("unexpected character");
    }
    std::string string() {
        expect('"');
        std::string out;
        while (at < s.size() && s[at] != '"') {
            if (s[at] == '\\') {
                ++at;
                if (at >= s.size()) fail("unfinished escape");
                const char e = s[at];
                out += e == 'n' ? '\n' : (e == 't' ? '\t' : (e == 'r' ? '\r' : e));
            } else {
                out += s[at];
            }
            ++at;
        }
        expect('"');
        return out;
    }
    Json value() {
        space();
        Json v;
        if (at >= s.size()) fail("no value");
        const char c = s[at];
        if (c == '{') {
            v.kind = Json::Kind::Object;
            ++at;
            if (take('}')) return v;
            do {
                std::string key = string();
                expect(':');
                v.members.emplace_back(std::move(key), value());
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            v.kind = Json::Kind::Array;
            ++at;
            if (take(']')) return v;
            do v.items.push_back(value());
            while (take(','));
            expect(']');
        } else if (c == '"') {
            v.kind = Json::Kind::String;
            v.text = string();
        } else if (s.substr(at, 4) == "null") {
            at += 4;
        } else if (s.substr(at, 4) == "true" || s.substr(at, 5) == "false") {
            v.kind = Json::Kind::Bool;
            v.boolean = s[at] == 't';
            at += v.boolean ? 4 : 5;
        } else {
            v.kind = Json::Kind::Number;
            const auto r = std::from_chars(s.data() + at, s.data() + s.size(), v.number);
            if (r.ec != std::errc()) fail("not a number");
            v.text.assign(s.data() + at, r.ptr);
            at = static_cast<std::size_t>(r.ptr - s.data());
        }
        return v;
    }
};

}  // namespace json_detail

// The document `text`: one value and nothing after it but white space. Throws
// std::runtime_error naming the offset of a fault.
inline Json parse_json(std::string_view text) {
    json_detail::Reader r{text};
    Json v = r.value();
    r.space();
    if (r.at != text.size()) r.fail("text after the document");
    return v;
}

}  // namespace zen::testing_support
