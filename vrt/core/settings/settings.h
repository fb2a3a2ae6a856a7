// The JSON settings files: `ISettings<T>` holds one file's record and its
// owner, and reads and writes the file; a subclass names the path and turns
// the record into JSON and back. Every program reads and writes the same
// files through these classes.
//
// Written form: 4-space indentation, keys in ascending byte order, no final
// newline. Read form: any one JSON value; a missing or null key keeps the
// field as it was; a key of the wrong kind ends the load (the keys read
// before stay applied).
#pragma once

#include "vrtcore_export.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <set>
#include <string>

// The half of the template that does not depend on the record: file reading
// and writing, compiled once in the library. Held and destroyed only as the
// concrete class (no virtual destructor).
class VRTCORE_API SettingsFile {
public:
    // The login name of the file's owner; "" leaves the owner as the writing
    // process makes it.
    std::string user;

    virtual std::string getPath() const = 0;
    virtual nlohmann::json toJson() const = 0;
    // Stores what the value holds; a member of the wrong kind raises the
    // JSON library's type error to the caller.
    virtual bool fromJson(const nlohmann::json &value) = 0;
    // Parses a file's text and applies it with fromJson; false (logged) on
    // any error.
    virtual bool fromText(const std::string &text);
    // The permission bits the file gets when it is written.
    virtual int getAccess() const;

    // Reads the file at getPath() and applies it through fromText.
    bool loadConfig();
    // Writes toJson() to the file at getPath(): the text goes to a new file
    // in the same folder, which replaces the old one only once it is whole,
    // so a failed save leaves the old file as it was.
    bool saveConfig();

protected:
    // For a class that keeps part of its record beside the file, where fewer
    // may read it: the JSON that goes into the file (toJson() here), the
    // other part read after the file and written before it (a failure
    // leaves the file as it was).
    virtual nlohmann::json fileJson() const;
    virtual void loadBeside() {}
    virtual bool saveBeside() { return true; }

    SettingsFile() = default;
    explicit SettingsFile(std::string owner) : user(std::move(owner)) {}
    SettingsFile(const SettingsFile &) = default;
    SettingsFile &operator=(const SettingsFile &) = default;
    ~SettingsFile() = default;
};

template <class T>
class ISettings : public SettingsFile {
public:
    using Data = T;
    T data;

    virtual void setData(const T &value) { data = value; }

protected:
    ISettings() = default;
    explicit ISettings(std::string owner) : SettingsFile(std::move(owner)) {}
    ISettings(const ISettings &) = default;
    ISettings &operator=(const ISettings &) = default;
    ~ISettings() = default;
};

// Reads the member `key` of `value` into `field`: false, field untouched,
// when the value is not an object or the member is missing or null. A member
// of a kind the field's type does not take raises the JSON library's type
// error and leaves the field untouched. Integers take any number (floats are
// truncated toward zero, wider integers wrap); the 8- to 32-bit ones also
// take a boolean (1 or 0). No range check.
template <class T>
bool unjson(const nlohmann::json &value, const char *key, T &field);

template <> VRTCORE_API bool unjson(const nlohmann::json &, const char *, std::string &);
template <> VRTCORE_API bool unjson(const nlohmann::json &, const char *, bool &);
template <> VRTCORE_API bool unjson(const nlohmann::json &, const char *, int64_t &);
template <> VRTCORE_API bool unjson(const nlohmann::json &, const char *, uint64_t &);
template <> VRTCORE_API bool unjson(const nlohmann::json &, const char *, int32_t &);
template <> VRTCORE_API bool unjson(const nlohmann::json &, const char *, uint32_t &);
template <> VRTCORE_API bool unjson(const nlohmann::json &, const char *, uint16_t &);
template <> VRTCORE_API bool unjson(const nlohmann::json &, const char *, uint8_t &);
// The set is replaced by the array's elements, each read as an 8-bit number.
template <> VRTCORE_API bool unjson(const nlohmann::json &, const char *, std::set<uint8_t> &);
