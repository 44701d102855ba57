// Shared helpers of the message-base library tests: scratch directories,
// fixture copies, message writing and reading, and a full consistency check
// of a Squish area read straight from its files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"
#include "tests/support/scratch_folder.h"

namespace msgapi_test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir : public tollpost_test::ScratchFolder {
public:
    ScratchDir();
};

// The fixture directory of the message-base areas (read-only).
std::string FixtureDir();
// Whether the fixture areas are there to read.
bool HaveFixtures();
// Copies a file or directory tree; the copies are writable.
void CopyTree(const std::string& from, const std::string& to);

std::vector<unsigned char> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);

// What a test writes as one message, and what it reads back.
struct Piece {
    msgapi::Header header;
    std::string text;     // bytes as handed over (their zero included if wanted)
    std::string control;  // likewise
    std::uint32_t total = 0;  // total text length given; 0: the text's length
};

msgapi::Header MakeHeader(const std::string& from, const std::string& to,
                          const std::string& subject, std::uint32_t attr = 0);

// Creates one message in an open area with a single write; its number, or 0.
std::uint32_t WriteNew(msgapi::Area* area, const Piece& piece);

struct ReadBack {
    bool opened = false;
    std::uint16_t error = 0;
    msgapi::Header header;
    std::string text;
    std::string control;
    std::uint32_t returned = 0;
};

// Opens message n for reading and reads all of it the way the gateway does:
// lengths first, then header, text and control in one read.
ReadBack ReadWhole(msgapi::Area* area, std::uint32_t number);

// Checks a Squish area on disk: base header, frame chain both ways, free
// chain, index records (offsets, unique ids, hashes with the received bit),
// frames in neither chain. Returns the problems found (empty: consistent).
std::vector<std::string> CheckSquish(const std::string& base_path);

// The index hash of a 36-byte to-name field.
std::uint32_t ToNameHash(const char* to);

// Checks a JAM area on disk: the base header (signature, count of active
// messages), the header file walked header after header from its base
// header to its end, every live index record pointing at a header of its
// own number that is not deleted, with its subfields inside it, its text
// inside the text file and the CRC of its receiver in the record; every
// header no record points at deleted with text length 0. With after_kill,
// what a killed session leaves is let pass: headers past the last one the
// index points at (cut off by the next session) and a count of active
// messages that the index has outgrown (written by the next session).
// Returns the problems found.
std::vector<std::string> CheckJam(const std::string& base_path, bool after_kill = false);

// JAM's CRC-32 of a text lowercased in A-Z (seed all ones, no final inversion).
std::uint32_t JamCrcOf(const std::string& text);

}  // namespace msgapi_test
