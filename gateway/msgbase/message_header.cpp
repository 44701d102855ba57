// The message header's fields and packed stamps (see message_header.h).
#include "gateway/msgbase/message_header.h"

#include <cstring>

namespace tollpost {

namespace {

void CopyField(char* field, std::size_t width, std::string_view value) {
    std::size_t n = value.size() < width ? value.size() : width;
    std::memset(field, 0, width);
    if (n) std::memcpy(field, value.data(), n);
}

std::string_view FieldView(const char* field, std::size_t width) {
    const void* zero = std::memchr(field, '\0', width);
    return std::string_view(field, zero ? static_cast<const char*>(zero) - field : width);
}

unsigned Clamp(int value, int low, int high) {
    return static_cast<unsigned>(value < low ? low : (value > high ? high : value));
}

}  // namespace

void ClearHeader(MessageHeader* header) {
    // The in-memory record may carry padding between its fields; clearing
    // the whole object leaves no byte of an earlier message behind.
    std::memset(static_cast<void*>(header), 0, sizeof *header);
}

void SetFrom(MessageHeader* header, std::string_view name) {
    CopyField(header->from, kFromWidth, name);
}

void SetTo(MessageHeader* header, std::string_view name) { CopyField(header->to, kToWidth, name); }

void SetSubject(MessageHeader* header, std::string_view subject) {
    CopyField(header->subject, kSubjectWidth, subject);
}

std::string_view FromText(const MessageHeader& header) { return FieldView(header.from, kFromWidth); }
std::string_view ToText(const MessageHeader& header) { return FieldView(header.to, kToWidth); }
std::string_view SubjectText(const MessageHeader& header) {
    return FieldView(header.subject, kSubjectWidth);
}

std::uint16_t PackDate(const std::tm& when) {
    unsigned day = Clamp(when.tm_mday, 1, 31);
    unsigned month = Clamp(when.tm_mon + 1, 1, 12);
    unsigned years = Clamp(when.tm_year - 80, 0, 127);
    return static_cast<std::uint16_t>(day | (month << 5) | (years << 9));
}

std::uint16_t PackTime(const std::tm& when) {
    unsigned halves = Clamp(when.tm_sec, 0, 59) / 2;  // a leap second (60) counts as 59
    unsigned minutes = Clamp(when.tm_min, 0, 59);
    unsigned hours = Clamp(when.tm_hour, 0, 23);
    return static_cast<std::uint16_t>(halves | (minutes << 5) | (hours << 11));
}

msgapi::Stamp PackStamp(const std::tm& when) {
    msgapi::Stamp stamp;
    stamp.date = PackDate(when);
    stamp.time = PackTime(when);
    return stamp;
}

void UnpackDate(std::uint16_t date, std::tm* when) {
    when->tm_mday = date & 0x1F;
    when->tm_mon = ((date >> 5) & 0x0F) - 1;
    when->tm_year = (date >> 9) + 80;
}

void UnpackTime(std::uint16_t time, std::tm* when) {
    when->tm_sec = (time & 0x1F) * 2;
    when->tm_min = (time >> 5) & 0x3F;
    when->tm_hour = time >> 11;
}

}  // namespace tollpost
