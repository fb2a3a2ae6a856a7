/*
 * Moves integrity lists between containers and JSON or XML text, with an in-memory document in
 * between. Reading is restore, which parses into the document, then get, which turns its records
 * into components; writing is add, which fills the document, then store, which serializes it. The
 * base class handles streams, files and the list's folder, and the two formats supply parse, get,
 * add and write. Problems are collected in one error list that is not cleared between calls, so
 * one failure keeps good() false for the life of the object.
 */
#include "integrity/storage.h"

#include "settings/safe_file.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

namespace vrt::integrity {

namespace {

using nlohmann::json;

// Lists are read by every program of the system; only root writes them.
constexpr int kListFileMode = 0644;

std::string badChecksum(const std::string &path)
{
    return "checksum of \"" + path + "\" is not 64 hexadecimal digits";
}

} // namespace

Storage::~Storage() = default;

Storage &Storage::store(std::ostream &out)
{
    write(out);
    return *this;
}

Storage &Storage::restore(std::istream &in)
{
    parse(in);
    return *this;
}

void Storage::direct(const std::string &path)
{
    // "/a/b/list" gives "/a/b", "/list" gives "/", and a bare "list" gives an empty folder, which
    // makes append leave the component's directory alone. The stream overloads do not come through
    // here, so they keep the folder of the last path used.
    const size_t slash = path.rfind('/');
    folder_ = slash == std::string::npos ? std::string() : slash == 0 ? "/" : path.substr(0, slash);
}

Storage &Storage::store(const std::string &path)
{
    direct(path);
    // The count is compared instead of asking good(), because errors left from earlier calls must
    // not stop this write; only those raised by stringify do.
    const size_t errorsBefore = errors_.size();
    const std::string text = stringify();
    // A writer that failed produced no list: the old file stays.
    if (errors_.size() != errorsBefore)
        return *this;
    const auto result = vrt::settings::replaceFile(path, text, kListFileMode, nullptr);
    if (result.stage != vrt::settings::ReplaceFileResult::done)
        blame("cannot write \"" + path + "\": " + std::strerror(result.error));
    return *this;
}

Storage &Storage::restore(const std::string &path)
{
    direct(path);
    std::ifstream in(path, std::ios::binary);
    // A file that did not open is not checked here: parse meets the failed stream and records the
    // error.
    return restore(in);
}

void Storage::append(const Component &component, Container &container) const
{
    // The folder is set on the stored copy, so the caller's component keeps its own directory.
    container.components.push_back(component);
    if (relative && !folder_.empty())
        container.components.back().directory = folder_;
}

void Storage::blame(const std::string &message) { errors_.push_back(message); }

std::string Storage::lastError() const { return errors_.empty() ? std::string() : errors_.back(); }

std::string Storage::stringify()
{
    std::ostringstream out;
    write(out);
    return out.str();
}

// JSON

JsonStorage::JsonStorage() : document_(std::make_unique<json>()) {}
// Defined here because the header only forward-declares the document type, and unique_ptr needs
// the complete type to delete it.
JsonStorage::~JsonStorage() = default;

void JsonStorage::toJson(const Component &component, json &record)
{
    record = json::object();
    record["checksum"] = component.checksum.hex();
    record["filepath"] = component.filepath();
    record["filesize"] = component.size;
    record["filetype"] = component.type;
    record["state"] = component.stateString();
}

// The required strings and both numbers are read and checked before the component is touched, so a
// record refused for one of them leaves it as it was. This matters for the summary, which is read
// straight into the container.
bool JsonStorage::fromJson(const json &record, Component &component)
{
    try {
        const std::string path = record.at("filepath").get<std::string>();
        const std::string checksum = record.at("checksum").get<std::string>();
        const std::string state = record.at("state").get<std::string>();
        uint64_t numbers[2] = {0, 0};
        const char *names[2] = {"filesize", "filetype"};
        const uint64_t limits[2] = {std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint16_t>::max()};
        for (int i = 0; i < 2; ++i) {
            auto it = record.find(names[i]);
            // A missing or null number is accepted and counts as 0.
            if (it == record.end() || it->is_null())
                continue;
            // Refuses -1, 1.5 and "12" by type, and a "filetype" of 65536 by range, since 65535 is
            // its limit. The narrowing cast further down therefore loses nothing.
            if (!it->is_number_unsigned() || it->get<uint64_t>() > limits[i]) {
                blame(std::string("\"") + names[i] + "\" of \"" + path + "\" is not an unsigned number in range");
                return false;
            }
            numbers[i] = it->get<uint64_t>();
        }
        component.reset(path);
        component.size = numbers[0];
        component.type = static_cast<uint16_t>(numbers[1]);
        // A damaged checksum keeps the record (its file then checks as
        // invalid) but marks the list as damaged.
        if (!component.checksum.hex(checksum))
            blame(badChecksum(path));
        component.stateString(state);
        return true;
    } catch (const json::exception &e) {
        blame(e.what());
        return false;
    }
}

JsonStorage &JsonStorage::get(Container &container)
{
    // A bad summary is recorded, but the components are still read.
    if (summary) {
        try {
            fromJson(document_->at("summary"), container.summary);
        } catch (const json::exception &e) {
            blame(e.what());
        }
    }
    try {
        const json &list = document_->at("components");
        if (!list.is_array() && !list.is_object()) {
            blame("\"components\" is neither an array nor an object");
            return *this;
        }
        // For an object this walks the member values and ignores their keys, so both forms give
        // the same components. A refused record is skipped and the rest still load.
        for (const json &record : list) {
            Component component;
            if (fromJson(record, component))
                append(component, container);
        }
    } catch (const json::exception &e) {
        blame(e.what());
    }
    return *this;
}

JsonStorage &JsonStorage::add(const Container &container)
{
    try {
        json &document = *document_;
        if (document.is_null())
            document = json::object();
        if (summary)
            toJson(container.summary, document["summary"]);
        json &list = document["components"];
        // An existing array is kept, so repeated calls, or a call after restore, append to the
        // records already there. The XML storage starts afresh instead.
        if (list.is_null())
            list = json::array();
        for (const Component &component : container.components) {
            json record;
            toJson(component, record);
            list.push_back(std::move(record));
        }
    } catch (const json::exception &e) {
        blame(e.what());
    }
    return *this;
}

void JsonStorage::write(std::ostream &out)
{
    try {
        // dump() throws on a string that is not valid UTF-8, such as a file name in another
        // encoding. It finishes before anything reaches the stream, so no partial text is written,
        // and the recorded error makes store keep the old file.
        out << (pretty ? document_->dump(2) : document_->dump());
    } catch (const json::exception &e) {
        blame(e.what());
    }
}

void JsonStorage::parse(std::istream &in)
{
    try {
        *document_ = json::parse(in);
        if (document_->is_null())
            blame("json is empty");
    } catch (const std::exception &e) {
        // Also a read error of the stream (a folder given as the list file),
        // which the stream buffer raises straight through the parser.
        *document_ = nullptr;
        blame(e.what());
    }
}

// XML

XmlStorage::XmlStorage() : document_(std::make_unique<pugi::xml_document>()) {}
XmlStorage::~XmlStorage() = default;

XmlStorage &XmlStorage::add(const Container &container)
{
    // Drops whatever was parsed or added before, so the document holds one "sum" element with just
    // this container's components.
    document_->reset();
    pugi::xml_node sum = document_->append_child("sum");
    sum.append_attribute("verifiable") = "true";
    for (const Component &component : container.components) {
        pugi::xml_node root = sum.append_child("root");
        root.append_attribute("path") = component.filepath().c_str();
        root.append_attribute("nesting") = "0";
        pugi::xml_node file = root.append_child("file");
        file.append_attribute("path") = component.name.c_str();
        file.text().set(component.checksum.hex().c_str());
    }
    // Written whether or not `summary` is set; the flag only decides if get reads it back.
    sum.append_child("total").text().set(container.summary.checksum.hex().c_str());
    return *this;
}

XmlStorage &XmlStorage::get(Container &container)
{
    const pugi::xml_node top = document_->document_element();
    if (!top) {
        blame("Root node is nullptr");
        return *this;
    }
    for (const pugi::xml_node root : top.children("root")) {
        const pugi::xml_attribute path = root.attribute("path");
        if (!path) {
            blame("a \"root\" element without \"path\"");
            continue;
        }
        // The full path comes from "root" alone; the "path" of the inner element is not read.
        // Size, type and state are not part of this format.
        Component component(path.value());
        // Takes the first child element whatever its name, passing over text and comments. Without
        // one, the null node yields an empty string as the checksum text.
        const pugi::xml_node file = root.find_child([](const pugi::xml_node &n) { return n.type() == pugi::node_element; });
        // As in the JSON lists, a damaged checksum is recorded but the component is still
        // appended, so the file does not silently drop out of the list.
        if (!component.checksum.hex(file.child_value()))
            blame(badChecksum(component.filepath()));
        append(component, container);
    }
    if (summary && !container.summary.checksum.hex(top.child("total").child_value()))
        blame(badChecksum("total"));
    return *this;
}

void XmlStorage::write(std::ostream &out)
{
    document_->save(out, "  ", pretty ? pugi::format_indent : pugi::format_raw);
}

void XmlStorage::parse(std::istream &in)
{
    // Read first, parse the bytes: pugixml sizes a stream by seeking to its
    // end, which for a folder opened as the list is no size at all.
    std::string text;
    // Stays false when the stream had already failed or its buffer throws while reading; both
    // cases then become an I/O error in the result, reported like a syntax error.
    bool read = false;
    if (in) {
        try {
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            read = !in.bad();
        } catch (const std::exception &) {
        }
    }
    pugi::xml_parse_result result;
    if (read)
        result = document_->load_buffer(text.data(), text.size());
    else
        result.status = pugi::status_io_error;
    if (!result) {
        // A cut-off list must not pass for a shorter one.
        document_->reset();
        blame(result.description());
    }
}

} // namespace vrt::integrity
