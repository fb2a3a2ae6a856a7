// File lists of the integrity control: the JSON result list and the XML
// checksum lists. Reading and writing never throw; every problem goes to the
// storage's error list (good(), lastError()).
#pragma once

#include "integrity/container.h"
#include "vrtcore_export.h"

#include <nlohmann/json_fwd.hpp>

#include <iosfwd>
#include <list>
#include <memory>
#include <string>

namespace pugi {
class xml_document;
}

namespace vrt::integrity {

class VRTCORE_API Storage {
public:
    virtual ~Storage();

    virtual Storage &get(Container &container) = 0;
    virtual Storage &add(const Container &container) = 0;
    virtual void write(std::ostream &out) = 0;
    virtual void parse(std::istream &in) = 0;

    Storage &store(std::ostream &out);
    Storage &restore(std::istream &in);
    // The list file's folder: `path` up to its last "/".
    void direct(const std::string &path);
    // Replaces the file whole (a reader sees the old list or the new one);
    // a file that cannot be written is an error.
    Storage &store(const std::string &path);
    Storage &restore(const std::string &path);

    // Appends a copy; with `relative`, the copy is looked for in the list
    // file's folder.
    void append(const Component &component, Container &container) const;

    void blame(const std::string &message);
    std::string lastError() const;
    bool good() const { return errors_.empty(); }
    const std::list<std::string> &errors() const { return errors_; }
    std::string stringify();

    bool pretty = false;
    bool summary = false;
    bool relative = false;

protected:
    Storage() = default;

private:
    std::list<std::string> errors_;
    std::string folder_;
};

// { "components": [records...], "summary": record }; a record holds
// "checksum", "filepath", "filesize", "filetype" and "state".
class VRTCORE_API JsonStorage : public Storage {
public:
    JsonStorage();
    ~JsonStorage() override;

    JsonStorage &get(Container &container) override;
    JsonStorage &add(const Container &container) override;
    void write(std::ostream &out) override;
    void parse(std::istream &in) override;

    static void toJson(const Component &component, nlohmann::json &record);
    // False, with the reason in the error list, for a record that lacks a
    // required member or has one of the wrong type.
    bool fromJson(const nlohmann::json &record, Component &component);

private:
    std::unique_ptr<nlohmann::json> document_;
};

// <sum verifiable="true"><root path="..." nesting="0"><file path="name">HEX
// </file></root>...<total>HEX</total></sum>
class VRTCORE_API XmlStorage : public Storage {
public:
    XmlStorage();
    ~XmlStorage() override;

    XmlStorage &get(Container &container) override;
    XmlStorage &add(const Container &container) override;
    void write(std::ostream &out) override;
    void parse(std::istream &in) override;

private:
    std::unique_ptr<pugi::xml_document> document_;
};

} // namespace vrt::integrity
