// Fixed-size text fields.
//
// The system keeps its settings and record fields in fixed widths (an 80-byte
// area name, a 256-byte path...). FixedText<N> is such a field: it holds at
// most N-1 characters and a zero, and every write into it is bounded. A value
// that does not fit is cut to fit and the write reports it, so the caller can
// refuse what must not be cut (a path).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace platform {

template <std::size_t N>
class FixedText {
    static_assert(N >= 1, "a field needs room for its zero");

public:
    static constexpr std::size_t kCapacity = N - 1;  // characters, zero excluded

    FixedText() { text_[0] = '\0'; }
    explicit FixedText(std::string_view value) { Assign(value); }

    // Replaces the content; returns false when the value had to be cut.
    bool Assign(std::string_view value) {
        std::size_t n = value.size() < kCapacity ? value.size() : kCapacity;
        if (n) std::memmove(text_, value.data(), n);
        text_[n] = '\0';
        return n == value.size();
    }

    // Appends; returns false when the value had to be cut.
    bool Append(std::string_view value) {
        std::size_t used = size();
        std::size_t room = kCapacity - used;
        std::size_t n = value.size() < room ? value.size() : room;
        if (n) std::memmove(text_ + used, value.data(), n);
        text_[used + n] = '\0';
        return n == value.size();
    }

    static constexpr bool Fits(std::string_view value) { return value.size() <= kCapacity; }

    void Clear() { text_[0] = '\0'; }
    const char* c_str() const { return text_; }
    std::string_view view() const { return std::string_view(text_); }
    std::size_t size() const { return std::strlen(text_); }
    bool empty() const { return text_[0] == '\0'; }

    // Raw access for code that fills the field byte by byte; it must keep
    // the zero within the N bytes.
    char* data() { return text_; }
    static constexpr std::size_t bytes() { return N; }

private:
    char text_[N];
};

// A text field of a stored record (a name in a message header, in a user
// record): width bytes that hold the text and zeros after it, a text that
// fills the field keeping no zero.

// The field's text: up to its first zero or the end of the field.
inline std::string_view FieldView(const char* field, std::size_t width) {
    const void* zero = std::memchr(field, '\0', width);
    return std::string_view(
        field, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - field) : width);
}
inline std::string_view FieldView(const unsigned char* field, std::size_t width) {
    return FieldView(reinterpret_cast<const char*>(field), width);
}

// Writes the value into the field: a longer one is cut to the width, a
// shorter one is followed by zeros up to the end of the field.
inline void CopyField(char* field, std::size_t width, std::string_view value) {
    std::size_t n = value.size() < width ? value.size() : width;
    std::memset(field, 0, width);
    if (n) std::memcpy(field, value.data(), n);
}

// Copies at most `length` characters of `from` into `out` (a buffer of
// `size` bytes) as a zero-terminated text, cut to size - 1 characters;
// nothing when size is 0. The characters may lie within the buffer.
inline void CopyCut(const char* from, std::size_t length, char* out, std::size_t size) {
    if (size == 0) return;
    std::size_t n = length < size - 1 ? length : size - 1;
    if (n) std::memmove(out, from, n);
    out[n] = '\0';
}

}  // namespace platform
