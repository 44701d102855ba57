#include "support.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace msgapi_test {

ScratchDir::ScratchDir() : ScratchFolder("msgapi-test") {
    if (path().empty()) throw std::runtime_error("mkdtemp failed");
}

// The shared fixtures lie beside the checkout; TOLLPOST_FIXTURES names
// another place.
std::string FixtureDir() {
    if (const char* dir = std::getenv("TOLLPOST_FIXTURES")) return dir;
    return std::string(TOLLPOST_SOURCE_DIR) + "/../shared/fixtures/msgbase";
}

bool HaveFixtures() { return fs::exists(FixtureDir() + "/manifest.json"); }

void CopyTree(const std::string& from, const std::string& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (auto& entry : fs::recursive_directory_iterator(to))
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::add);
    fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
}

std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

msgapi::Header MakeHeader(const std::string& from, const std::string& to,
                          const std::string& subject, std::uint32_t attr) {
    msgapi::Header h;
    std::memcpy(h.from, from.data(), std::min(from.size(), sizeof h.from));
    std::memcpy(h.to, to.data(), std::min(to.size(), sizeof h.to));
    std::memcpy(h.subject, subject.data(), std::min(subject.size(), sizeof h.subject));
    h.attr = attr;
    h.orig = {2, 250, 42, 0};
    h.dest = {2, 250, 0, 0};
    h.written = {0x5865, 0x73D7};
    h.arrived = {0x5865, 0x73E5};
    return h;
}

std::uint32_t WriteNew(msgapi::Area* area, const Piece& piece) {
    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgCreate, 0);
    if (m == nullptr) return 0;
    auto total = piece.total ? piece.total : static_cast<std::uint32_t>(piece.text.size());
    int rc = msgapi::WriteMessage(m, false, &piece.header, piece.text.data(),
                                  static_cast<std::uint32_t>(piece.text.size()), total,
                                  static_cast<std::uint32_t>(piece.control.size()),
                                  piece.control.data());
    msgapi::CloseMessage(m);
    return rc == 0 ? msgapi::CurrentNumber(area) : 0;
}

ReadBack ReadWhole(msgapi::Area* area, std::uint32_t number) {
    ReadBack r;
    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, number);
    if (m == nullptr) {
        r.error = msgapi::LastError();
        return r;
    }
    r.opened = true;
    std::uint32_t tl = msgapi::TextLength(m);
    std::uint32_t cl = msgapi::ControlLength(m);
    r.text.assign(tl, '\x7f');
    r.control.assign(cl, '\x7f');
    r.returned = msgapi::ReadMessage(m, &r.header, 0, tl, r.text.data(), cl, r.control.data());
    if (r.returned == msgapi::kFailed) r.error = msgapi::LastError();
    msgapi::CloseMessage(m);
    return r;
}

std::uint32_t ToNameHash(const char* to) {
    std::uint32_t h = 0;
    for (int i = 0; i < 36 && to[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(to[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
        h = (h << 4) + c;
        std::uint32_t g = h & 0xF0000000u;
        if (g) {
            h |= g >> 24;
            h |= g;
        }
    }
    return h & 0x7FFFFFFFu;
}

namespace {

std::uint32_t Le32(const std::vector<unsigned char>& d, std::size_t at) {
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}
std::uint16_t Le16(const std::vector<unsigned char>& d, std::size_t at) {
    return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}

struct Frame {
    std::uint32_t next, prev, frame_length, message_length, control_length;
    std::uint16_t type;
};

}  // namespace

std::vector<std::string> CheckSquish(const std::string& base_path) {
    std::vector<std::string> problems;
    auto fail = [&](const std::string& what) { problems.push_back(what); };
    std::vector<unsigned char> sqd = ReadFile(base_path + ".sqd");
    std::vector<unsigned char> sqi = ReadFile(base_path + ".sqi");
    if (sqd.size() < 256) {
        fail("data file shorter than its base header");
        return problems;
    }
    std::uint32_t count = Le32(sqd, 4), highest = Le32(sqd, 8), next_uid = Le32(sqd, 20);
    std::uint32_t first = Le32(sqd, 104), last = Le32(sqd, 108);
    std::uint32_t first_free = Le32(sqd, 112), last_free = Le32(sqd, 116), end = Le32(sqd, 120);
    if (Le16(sqd, 0) != 256) fail("base header length is not 256");
    if (Le16(sqd, 130) != 28) fail("frame header length is not 28");
    if (count != highest) fail("number of messages and highest number differ");
    if (end != sqd.size()) fail("end of file " + std::to_string(end) + " but file size " + std::to_string(sqd.size()));
    if (sqi.size() < static_cast<std::size_t>(count) * 12) {
        fail("index shorter than the number of messages");
        return problems;
    }

    // Every frame, walked from the base header to the end of the file.
    std::map<std::uint32_t, Frame> frames;
    for (std::uint64_t at = 256; at < end;) {
        if (at + 28 > sqd.size()) {
            fail("frame header past the end at " + std::to_string(at));
            return problems;
        }
        if (Le32(sqd, at) != 0xAFAE4453u) {
            fail("bad frame id at " + std::to_string(at));
            return problems;
        }
        Frame f{Le32(sqd, at + 4), Le32(sqd, at + 8), Le32(sqd, at + 12), Le32(sqd, at + 16),
                Le32(sqd, at + 20), Le16(sqd, at + 24)};
        if (at + 28 + f.frame_length > end) {
            fail("frame past the end of file at " + std::to_string(at));
            return problems;
        }
        frames[static_cast<std::uint32_t>(at)] = f;
        at += 28 + f.frame_length;
    }

    // A chain from its first to its last frame, both directions.
    auto walk = [&](std::uint32_t head, std::uint32_t tail, std::uint16_t type,
                    const char* name) {
        std::vector<std::uint32_t> chain;
        std::uint32_t prev = 0;
        for (std::uint32_t at = head; at != 0;) {
            auto it = frames.find(at);
            if (it == frames.end()) {
                fail(std::string(name) + " chain points at no frame: " + std::to_string(at));
                break;
            }
            if (it->second.type != type) fail(std::string(name) + " chain holds a frame of type " + std::to_string(it->second.type));
            if (it->second.prev != prev) fail(std::string(name) + " chain: wrong previous link at " + std::to_string(at));
            chain.push_back(at);
            if (chain.size() > frames.size()) {
                fail(std::string(name) + " chain loops");
                break;
            }
            prev = at;
            at = it->second.next;
        }
        if (prev != tail) fail(std::string(name) + " chain does not end at its last frame");
        return chain;
    };
    std::vector<std::uint32_t> normal = walk(first, last, 0, "message");
    std::vector<std::uint32_t> free_chain = walk(first_free, last_free, 1, "free");
    if (normal.size() != count) fail("message chain holds " + std::to_string(normal.size()) + " frames, count " + std::to_string(count));
    std::set<std::uint32_t> linked(normal.begin(), normal.end());
    linked.insert(free_chain.begin(), free_chain.end());
    if (linked.size() != frames.size()) fail("frames in neither chain: " + std::to_string(frames.size() - linked.size()));

    std::uint32_t previous_uid = 0;
    for (std::uint32_t i = 0; i < count && i < normal.size(); ++i) {
        std::uint32_t offset = Le32(sqi, i * 12), uid = Le32(sqi, i * 12 + 4), hash = Le32(sqi, i * 12 + 8);
        std::string where = "index record " + std::to_string(i) + ": ";
        if (offset != normal[i]) {
            fail(where + "offset is not the frame in message order");
            continue;
        }
        const Frame& f = frames[offset];
        if (f.message_length > f.frame_length || f.message_length < 238 + f.control_length)
            fail(where + "lengths do not fit the frame");
        std::size_t h = offset + 28;
        std::uint32_t attr = Le32(sqd, h);
        std::uint32_t header_uid = Le32(sqd, h + 214);
        if (!(attr & 0x00020000u)) fail(where + "unique-id-valid bit missing");
        if (uid != header_uid) fail(where + "unique id differs from the header's");
        if (uid <= previous_uid) fail(where + "unique ids not increasing");
        if (uid >= next_uid) fail(where + "unique id not below the next unique id");
        previous_uid = uid;
        std::uint32_t want = ToNameHash(reinterpret_cast<const char*>(sqd.data() + h + 40));
        if (attr & 0x0004) want |= 0x80000000u;
        if (hash != want) fail(where + "hash does not match the to-name and received bit");
    }
    return problems;
}

std::uint32_t JamCrcOf(const std::string& text) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

std::vector<std::string> CheckJam(const std::string& base_path, bool after_kill) {
    std::vector<std::string> problems;
    auto fail = [&](const std::string& what) { problems.push_back(what); };
    std::vector<unsigned char> jhr = ReadFile(base_path + ".jhr");
    std::vector<unsigned char> jdt = ReadFile(base_path + ".jdt");
    std::vector<unsigned char> jdx = ReadFile(base_path + ".jdx");
    if (jhr.size() < 1024) {
        fail("header file shorter than its base header");
        return problems;
    }
    if (Le32(jhr, 0) != 0x004D414Au) fail("no JAM signature in the base header");
    const std::uint32_t active = Le32(jhr, 12), base_number = Le32(jhr, 20);
    if (jdx.size() % 8) fail("index not a whole number of records");
    const std::size_t records = jdx.size() / 8;

    // Every header, walked from the base header to the end of the file.
    struct Head {
        std::uint32_t number, attribute, subfields, text_offset, text_length;
        std::string receiver;
        bool has_receiver = false;
    };
    std::map<std::uint32_t, Head> heads;
    std::uint64_t at = 1024;
    while (at < jhr.size()) {
        if (at + 76 > jhr.size()) {
            fail("a piece of a header at the end, at " + std::to_string(at));
            break;
        }
        if (Le32(jhr, at) != 0x004D414Au || Le16(jhr, at + 4) != 1) {
            fail("no JAM header at " + std::to_string(at));
            break;
        }
        Head h{Le32(jhr, at + 48), Le32(jhr, at + 52), Le32(jhr, at + 8), Le32(jhr, at + 60), Le32(jhr, at + 64), "",
               false};
        std::uint64_t end = at + 76 + h.subfields;
        if (end > jhr.size()) {
            fail("header subfields past the end at " + std::to_string(at));
            break;
        }
        for (std::uint64_t s = at + 76; s < end;) {
            if (s + 8 > end) {
                fail("a subfield head past its header at " + std::to_string(at));
                break;
            }
            std::uint16_t id = Le16(jhr, s);
            std::uint32_t length = Le32(jhr, s + 4);
            if (s + 8 + length > end) {
                fail("a subfield past its header at " + std::to_string(at));
                break;
            }
            if (id == 3 && !h.has_receiver) {
                h.receiver.assign(reinterpret_cast<const char*>(jhr.data() + s + 8), length);
                h.has_receiver = true;
            }
            s += 8 + length;
        }
        heads[static_cast<std::uint32_t>(at)] = h;
        at = end;
    }

    std::set<std::uint32_t> pointed;
    std::uint32_t live = 0, furthest = 0;
    for (std::size_t r = 0; r < records; ++r) {
        std::uint32_t crc = Le32(jdx, r * 8), offset = Le32(jdx, r * 8 + 4);
        std::string where = "index record " + std::to_string(r) + ": ";
        if (offset == 0xFFFFFFFFu) {
            if (crc != 0xFFFFFFFFu) fail(where + "deleted with a CRC");
            continue;
        }
        ++live;
        furthest = std::max(furthest, offset);
        auto head = heads.find(offset);
        if (head == heads.end()) {
            fail(where + "points at no header");
            continue;
        }
        if (!pointed.insert(offset).second) fail(where + "shares its header with another record");
        const Head& h = head->second;
        if (h.number != base_number + r) fail(where + "header of message number " + std::to_string(h.number));
        if (h.attribute & 0x80000000u) fail(where + "points at a deleted header");
        if (static_cast<std::uint64_t>(h.text_offset) + h.text_length > jdt.size())
            fail(where + "text past the text file");
        if (crc != JamCrcOf(h.receiver)) fail(where + "CRC is not the receiver's");
    }
    if (active != live && !after_kill)
        fail("base header counts " + std::to_string(active) + " active messages, the index " + std::to_string(live));
    for (const auto& [offset, h] : heads) {
        if (pointed.count(offset)) continue;
        if (after_kill && offset > furthest) continue;
        if (!(h.attribute & 0x80000000u) || h.text_length != 0)
            fail("header at " + std::to_string(offset) + " that no record points at is not deleted");
    }
    return problems;
}

}  // namespace msgapi_test
