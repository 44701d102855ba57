// One copy of an outbound mail in the work file, plain (see mail_copy.h).
#include "gateway/outbound/mail_copy.h"

#include "gateway/common/console.h"
#include "gateway/common/mailbox.h"
#include "gateway/outbound/uuencode.h"
#include "platform/files.h"

namespace tollpost {

namespace {

// The uuencoded file between its "begin" and "end" lines; false when the
// file could not be read to its end (the copy holds a cut attachment and
// must not go out).
bool WriteAttachment(RunState& run, const ComposedMail& mail, std::FILE* work) {
    std::fprintf(work, "\nbegin %o %s\n", 0644, mail.attachment_name.c_str());
    std::FILE* file = platform::IsRegularFile(mail.attachment_path)
                          ? platform::OpenFile(mail.attachment_path, "rb")
                          : nullptr;
    bool whole = true;
    if (file != nullptr) {
        whole = UUEncode(work, file);
        std::fclose(file);
        if (!whole) Warn(run, "Tollpost: Can't read attached file %s\n", mail.attachment_path.c_str());
    } else {
        Warn(run, "Tollpost: Can't open attached file %s\n", mail.attachment_path.c_str());
        std::fputs(" \n", work);  // the encoding of an empty file
    }
    std::fputs("end\n", work);
    return whole;
}

}  // namespace

bool WritePlainCopy(RunState& run, const ComposedMail& mail, std::FILE* work) {
    std::putc(kCopyMarker, work);
    PutWorkLine(work, mail.marker);
    PutWorkLine(work, "From: " + MailboxText(mail.sender_name, mail.sender_address));
    for (const HeaderField& field : mail.fields) PutWorkLine(work, FieldLine(field));
    if (mail.header_closed) PutWorkLine(work, "");
    for (const std::string& line : mail.body) PutWorkLine(work, line);

    // The mail never ends in an empty line: the one after the body parts
    // it from what follows, when something does.
    if (mail.attached || !mail.torn) PutWorkLine(work, "");
    bool whole = !mail.attached || WriteAttachment(run, mail, work);
    if (!mail.torn) {
        if (mail.attached) PutWorkLine(work, "");
        PutWorkLine(work, GatewayTearLine());
    }
    return whole;
}

bool WriteCopy(RunState& run, OutboundMessage* m, std::int32_t entry, int copy_number,
               std::FILE* work) {
    return WritePlainCopy(run, ComposeCopy(run, m, entry, copy_number), work);
}

}  // namespace tollpost
