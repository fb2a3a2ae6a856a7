// Reading and building the configuration's elements; shared by the
// configuration's source files only.
#pragma once

#include "config/vrt_params.h"
#include "xml/xml.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vrt::config::tree {

// The first direct child of that name, or null. Unlike XMLTag::FindTag it
// leaves the parent's `found` list alone.
XMLTag *firstChild(XMLTag &parent, const std::string &name);
// Every direct child of that name, in order (a copy the caller may keep
// while it edits the parent).
std::vector<XMLTag *> childrenNamed(XMLTag &parent, const std::string &name);
// The first child of that name, made (empty) at the end when there is none.
XMLTag &firstOrCreate(XMLTag &parent, const std::string &name);
// The text of the first child of that name, or null.
const std::string *childText(XMLTag &parent, const std::string &name);

// Base-10 strtol of the text: leading digits count, the rest is ignored.
long number(const std::string &text);

std::string decimal(long value);    // "%d"
std::string unsignedText(uint32_t value); // "%u"

void addLeaf(XMLTag &parent, const std::string &name, const std::string &value);

// The fixed address field: the first 128 bytes of the text, zero-filled.
void copyServerAddress(char (&field)[128], const std::string &text);
// The field's text up to its first zero byte.
std::string serverAddressOf(const char (&field)[128]);
// Dotted, first octet first; the address 0 as "*.*.*.*" (which reading refuses).
std::string addressText(uint32_t address);

// The PARAMETERS elements in document order, later ones winning.
void readParams(XMLTag &root, VrtParamsStruct &params);

// The configuration's file, loaded.
struct Loaded {
    Loaded(const std::string &path, const std::optional<vrt::settings::FileOwner> &owner) : xml(path.c_str())
    {
        xml.owner = owner;
        xml.Load();
    }
    XMLTag &root() { return xml.root; }
    void store() { xml.Store(); }
    XML xml;
};

} // namespace vrt::config::tree
