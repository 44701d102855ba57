// Writes seed inputs for the fuzz targets:
//   make_seeds FIXTURES SQUISH_DIR MSG_DIR [JAM_DIR]
// FIXTURES is the message-base fixture folder (squish/sample.*, msg/*.msg,
// jam/sample.*); the other seeds are areas the library writes itself.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes SquishSeed(const std::string& base) {
    Bytes sqd = Read(base + ".sqd"), sqi = Read(base + ".sqi");
    Bytes out(4);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(sqd.size() >> (8 * i));
    out.insert(out.end(), sqd.begin(), sqd.end());
    out.insert(out.end(), sqi.begin(), sqi.end());
    return out;
}

// A JAM seed: the sizes of .jhr and .jdt, then the three files.
Bytes JamSeed(const std::string& base) {
    Bytes jhr = Read(base + ".jhr"), jdt = Read(base + ".jdt"), jdx = Read(base + ".jdx");
    Bytes out(8);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(jhr.size() >> (8 * i));
        out[4 + i] = static_cast<unsigned char>(jdt.size() >> (8 * i));
    }
    for (const Bytes* part : {&jhr, &jdt, &jdx}) out.insert(out.end(), part->begin(), part->end());
    return out;
}

void AddMsgFile(Bytes* out, unsigned char name, const Bytes& file) {
    out->push_back(name);
    out->push_back(static_cast<unsigned char>(file.size() & 0xFF));
    out->push_back(static_cast<unsigned char>((file.size() >> 8) & 0xFF));
    out->insert(out->end(), file.begin(), file.end());
}

void WriteMessages(msgapi::Area* area, int count, std::size_t text_size) {
    for (int i = 1; i <= count; ++i) {
        msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgCreate, 0);
        if (!m) return;
        msgapi::Header h;
        std::snprintf(h.from, sizeof h.from, "Sender %d", i);
        std::snprintf(h.to, sizeof h.to, "Reader %d", i);
        std::snprintf(h.subject, sizeof h.subject, "subject %d", i);
        h.orig = {2, 250, 1, static_cast<std::uint16_t>(i % 2)};
        h.dest = {1, 100, 7, 0};
        std::string text = "line one\r" + std::string(text_size * i, 'x') + "\r";
        text.push_back('\0');
        std::string control = "\x01MSGID: 2:250/1 0000000" + std::to_string(i) + "\x01PID: seed";
        control.push_back('\0');
        msgapi::WriteMessage(m, false, &h, text.data(), static_cast<std::uint32_t>(text.size()),
                             static_cast<std::uint32_t>(text.size() + control.size() + 2),
                             static_cast<std::uint32_t>(control.size()), control.data());
        msgapi::CloseMessage(m);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: make_seeds FIXTURES SQUISH_DIR MSG_DIR [JAM_DIR]\n");
        return 2;
    }
    std::string fixtures = argv[1], squish = argv[2], msg = argv[3], jam = argc == 5 ? argv[4] : "";
    ::mkdir(squish.c_str(), 0755);
    ::mkdir(msg.c_str(), 0755);
    if (!jam.empty()) ::mkdir(jam.c_str(), 0755);
    char pattern[] = "/tmp/msgapi-seeds-XXXXXX";
    std::string scratch = mkdtemp(pattern);
    msgapi::StartupInfo info;
    info.default_zone = 2;
    msgapi::OpenApi(info);

    Write(squish + "/fixture-sample", SquishSeed(fixtures + "/squish/sample"));
    struct Shape {
        const char* name;
        int count;
        std::size_t text;
        int kill;
    } shapes[] = {{"empty", 0, 0, 0}, {"three", 3, 10, 0}, {"five-one-killed", 5, 20, 2},
                  {"long-text", 2, 3000, 0}, {"killed-then-written", 4, 5, 1}};
    for (const Shape& s : shapes) {
        std::string base = scratch + "/" + s.name;
        msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaCreate, msgapi::kKindSquish);
        if (!area) return 1;
        WriteMessages(area, s.count, s.text);
        if (s.kill) msgapi::KillMessage(area, static_cast<std::uint32_t>(s.kill));
        if (std::strcmp(s.name, "killed-then-written") == 0) WriteMessages(area, 1, 1);
        msgapi::CloseArea(area);
        Write(squish + "/" + s.name, SquishSeed(base));

        if (!jam.empty()) {
            std::string jam_base = scratch + "/" + s.name + "-jam";
            area = msgapi::OpenArea(jam_base, msgapi::kAreaCreate, msgapi::kKindJam);
            if (!area) return 1;
            WriteMessages(area, s.count, s.text);
            if (s.kill) msgapi::KillMessage(area, static_cast<std::uint32_t>(s.kill));
            if (std::strcmp(s.name, "killed-then-written") == 0) WriteMessages(area, 1, 1);
            msgapi::CloseArea(area);
            Write(jam + "/" + s.name, JamSeed(jam_base));
        }

        std::string dir = scratch + "/" + s.name + "-msg";
        area = msgapi::OpenArea(dir, msgapi::kAreaCreate, msgapi::kKindMsg);
        if (!area) return 1;
        WriteMessages(area, s.count, s.text > 500 ? 500 : s.text);
        if (s.kill) msgapi::KillMessage(area, static_cast<std::uint32_t>(s.kill));
        msgapi::CloseArea(area);
        Bytes seed;
        for (int n = 1; n <= s.count + 1; ++n) {
            Bytes file = Read(dir + "/" + std::to_string(n) + ".msg");
            if (!file.empty()) AddMsgFile(&seed, static_cast<unsigned char>(n), file);
        }
        Write(msg + "/" + s.name, seed);
    }
    Bytes fixture_msgs;
    for (int n = 1; n <= 5; ++n) {
        Bytes file = Read(fixtures + "/msg/" + std::to_string(n) + ".msg");
        if (!file.empty()) AddMsgFile(&fixture_msgs, static_cast<unsigned char>(n), file);
    }
    Write(msg + "/fixture-msgs", fixture_msgs);
    if (!jam.empty()) {
        Write(jam + "/fixture-sample", JamSeed(fixtures + "/jam/sample"));
        // A header written back longer than it was: its new copy at the end
        // of the header file, the old one marked deleted.
        std::string base = scratch + "/rewritten-jam";
        msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaCreate, msgapi::kKindJam);
        if (!area) return 1;
        WriteMessages(area, 3, 8);
        if (msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgReadWrite, 2)) {
            msgapi::Header h;
            msgapi::ReadMessage(m, &h, 0, 0, nullptr, 0, nullptr);
            std::snprintf(h.subject, sizeof h.subject, "a subject longer than the one before it");
            msgapi::WriteMessage(m, false, &h, nullptr, 0, 0, 0, nullptr);
            msgapi::CloseMessage(m);
        }
        msgapi::CloseArea(area);
        Write(jam + "/header-rewritten", JamSeed(base));
    }
    msgapi::CloseApi();
    return 0;
}
