// Date and sender values of mail headers (see mail_fields.h). Pure text
// work over bounded buffers: nothing here allocates or fails.
#include "gateway/common/mail_fields.h"

#include <cstdio>
#include <cstring>

#include "platform/fixed_text.h"
#include "platform/path.h"
#include "platform/times.h"

namespace tollpost {

namespace {

using platform::CopyCut;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The month (1 to 12) a word's first three characters name, else 0.
int MonthOfWord(const char* word, std::size_t length) {
    if (length < 3) return 0;
    for (int m = 0; m < 12; ++m) {
        if (platform::EqualNoCase(std::string_view(word, 3), platform::kMonthNames[m])) return m + 1;
    }
    return 0;
}

// The decimal number a short word begins with: an optional sign, then
// digits up to the first other character; 0 when there are none. Words are
// at most four characters here, so the number cannot overflow.
int NumberOfWord(const char* word, std::size_t length) {
    std::size_t i = 0;
    bool negative = false;
    if (i < length && (word[i] == '-' || word[i] == '+')) negative = (word[i++] == '-');
    int n = 0;
    for (; i < length && word[i] >= '0' && word[i] <= '9'; ++i) n = n * 10 + (word[i] - '0');
    return negative ? -n : n;
}

// Length of a value without one trailing line end ("\n" or "\r\n").
std::size_t LengthWithoutLineEnd(const char* value) {
    std::size_t n = std::strlen(value);
    if (n > 0 && value[n - 1] == '\n') {
        --n;
        if (n > 0 && value[n - 1] == '\r') --n;
    }
    return n;
}

}  // namespace

void ConvertDate(const char* value, char* out, std::size_t size) {
    if (size == 0) return;
    std::size_t length = std::strlen(value);
    if (length > 0 && value[length - 1] == '\n') --length;

    const char* p = value;
    const char* end = value + length;
    if (const void* comma = std::memchr(value, ',', length)) {
        p = static_cast<const char*>(comma) + 1;
        while (p < end && *p == ' ') ++p;
    }

    int month = 0, day = 0, year = 0;
    char time[kDateTimeWordMax + 4] = "";  // room for ":00" after five characters
    while (p < end) {
        while (p < end && IsBlank(*p)) ++p;
        const char* word = p;
        while (p < end && !IsBlank(*p)) ++p;
        std::size_t n = static_cast<std::size_t>(p - word);
        if (n == 0) break;

        int m = 0;
        if (time[0] == '\0' && std::memchr(word, ':', n) != nullptr) {
            CopyCut(word, n, time, kDateTimeWordMax + 1);
        } else if (month == 0 && (m = MonthOfWord(word, n)) != 0) {
            month = m;
        } else if (day == 0 && (n == 1 || n == 2)) {
            day = NumberOfWord(word, n);
        } else if (year == 0 && (n == 2 || n == 4)) {
            year = NumberOfWord(word, n);
        }
    }

    if (year > 1900) year -= 1900;
    if (std::strlen(time) == 5) std::strcat(time, ":00");
    std::snprintf(out, size, "%02d/%02d/%02d %s", month, day, year, time);
}

std::string ShownDate(std::string_view date_text) {
    std::string text(date_text);
    int month = 0, day = 0, year = 0, used = 0;
    if (std::sscanf(text.c_str(), "%d/%d/%d%n", &month, &day, &year, &used) != 3 || year < 0)
        return text;
    char head[64];
    std::snprintf(head, sizeof head, "%02d/%02d/%02d", month, day, year % 100);
    return head + text.substr(static_cast<std::size_t>(used));
}

void SenderAddress(const char* value, char* out, std::size_t size) {
    if (size == 0) return;
    std::size_t length = LengthWithoutLineEnd(value);
    const char* end = value + length;

    if (const char* paren = static_cast<const char*>(std::memchr(value, '(', length))) {
        // The address in front of a comment: blanks before the comment go.
        end = paren;
        while (end > value && IsBlank(end[-1])) --end;
        length = static_cast<std::size_t>(end - value);
        // An address in angle brackets may stand before the comment too
        // ("Joe <joe@host> (work)"): then the brackets decide, as below.
        if (std::memchr(value, '<', length) == nullptr) {
            CopyCut(value, length, out, size);
            return;
        }
    }

    if (const char* open = static_cast<const char*>(std::memchr(value, '<', length))) {
        const char* start = open + 1;
        const char* close = static_cast<const char*>(
            std::memchr(start, '>', static_cast<std::size_t>(end - start)));
        CopyCut(start, static_cast<std::size_t>((close ? close : end) - start), out, size);
        return;
    }

    const char* close = static_cast<const char*>(std::memchr(value, '>', length));
    CopyCut(value, static_cast<std::size_t>((close ? close : end) - value), out, size);
}

}  // namespace tollpost
