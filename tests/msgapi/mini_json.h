// A small reader for the JSON the fixture manifest uses: objects, arrays,
// strings (ASCII, with \uXXXX escapes below U+0100 standing for single
// bytes), integers, true, false and null.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace msgapi_test {

// Turns JSON text into a tree of values by recursive descent. Parse starts a cursor at zero, and
// the private helpers share it by reference, each leaving it just past what it consumed.
// ParseValue picks a branch from the first non-blank character and calls itself for array elements
// and object members, so nesting depth becomes call depth. Malformed text is reported by
// exceptions, some thrown here and some by the standard number conversions. Callers then walk the
// finished tree through the lookup operators.
struct Json {
    // Tells which member below holds the value; the others keep their defaults. The accessors do
    // not check it.
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool boolean = false;
    long long number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    // Throws for a missing key instead of inserting one. A value that is not an object has empty
    // fields, so it throws too.
    const Json& operator[](const std::string& key) const {
        auto it = fields.find(key);
        if (it == fields.end()) throw std::runtime_error("no key " + key);
        return it->second;
    }
    const Json& operator[](std::size_t i) const { return items.at(i); }
    bool has(const std::string& key) const { return fields.count(key) != 0; }
    // Keeps the low 32 bits: -1 gives 4294967295, and 4294967296 gives 0.
    std::uint32_t u32() const { return static_cast<std::uint32_t>(number); }

    static Json Parse(const std::string& source) {
        std::size_t pos = 0;
        Json value = ParseValue(source, pos);
        SkipBlanks(source, pos);
        // ParseValue stops after one complete value, so "1 2" gets here with the cursor on the 2
        // and is rejected.
        if (pos != source.size()) throw std::runtime_error("trailing bytes in JSON");
        return value;
    }

private:
    static void SkipBlanks(const std::string& s, std::size_t& pos) {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\n' || s[pos] == '\r' || s[pos] == '\t')) ++pos;
    }
    static void Expect(const std::string& s, std::size_t& pos, char c) {
        SkipBlanks(s, pos);
        if (pos >= s.size() || s[pos] != c) throw std::runtime_error(std::string("JSON: expected ") + c);
        ++pos;
    }
    static std::string ParseString(const std::string& s, std::size_t& pos) {
        Expect(s, pos, '"');
        std::string out;
        while (pos < s.size() && s[pos] != '"') {
            char c = s[pos++];
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character leaves the loop, and the closing quote check then
            // throws.
            if (pos >= s.size()) break;
            char e = s[pos++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    unsigned v = static_cast<unsigned>(std::stoul(s.substr(pos, 4), nullptr, 16));
                    pos += 4;
                    if (v > 0xFF) throw std::runtime_error("JSON: character above U+00FF");
                    out += static_cast<char>(v);
                    break;
                }
                default: out += e; break;  // \" \\ \/
            }
        }
        Expect(s, pos, '"');
        return out;
    }
    static Json ParseValue(const std::string& s, std::size_t& pos) {
        SkipBlanks(s, pos);
        if (pos >= s.size()) throw std::runtime_error("JSON: unexpected end");
        Json v;
        char c = s[pos];
        if (c == '{') {
            v.kind = kObject;
            ++pos;
            SkipBlanks(s, pos);
            // After blanks the cursor may equal the size; indexing a const string there yields a
            // null character, so truncated input falls through to a helper that throws.
            if (s[pos] == '}') {
                ++pos;
                return v;
            }
            for (;;) {
                std::string key = ParseString(s, pos);
                Expect(s, pos, ':');
                // A repeated key overwrites the earlier value, so the last one wins.
                v.fields[key] = ParseValue(s, pos);
                SkipBlanks(s, pos);
                if (s[pos] == ',') {
                    ++pos;
                    continue;
                }
                Expect(s, pos, '}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = kArray;
            ++pos;
            SkipBlanks(s, pos);
            if (s[pos] == ']') {
                ++pos;
                return v;
            }
            for (;;) {
                // After a comma another value is required: in "[1,]" the bracket reaches the
                // number branch, where stoll throws.
                v.items.push_back(ParseValue(s, pos));
                SkipBlanks(s, pos);
                if (s[pos] == ',') {
                    ++pos;
                    continue;
                }
                Expect(s, pos, ']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = kString;
            v.text = ParseString(s, pos);
            return v;
        }
        // compare clips at the end of the text, so a short tail such as "tr" simply fails to
        // match.
        if (s.compare(pos, 4, "true") == 0) {
            v.kind = kBool;
            v.boolean = true;
            pos += 4;
            return v;
        }
        if (s.compare(pos, 5, "false") == 0) {
            v.kind = kBool;
            pos += 5;
            return v;
        }
        if (s.compare(pos, 4, "null") == 0) {
            // A new value already has kind kNull, so only the cursor moves.
            pos += 4;
            return v;
        }
        v.kind = kNumber;
        std::size_t used = 0;
        // The 24-character window holds any long long, at most 20 characters with its sign,
        // without copying the rest of the text. For "42, 7" used becomes 2, leaving the cursor on
        // the comma.
        v.number = std::stoll(s.substr(pos, 24), &used);
        pos += used;
        return v;
    }
};

}  // namespace msgapi_test
