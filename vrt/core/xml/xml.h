// The configuration's own small XML: elements with start and end tags and
// text, nothing else (no attributes, declarations, comments or CDATA). A
// file is read and written whole, each time under an exclusive flock taken
// with a bounded retry; the lock is never held between a load and a store.
#pragma once

#include "settings/safe_file.h"
#include "vrtcore_export.h"

#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class VRTCORE_API XMLTag {
public:
    XMLTag() = default;
    // An element that survives a reload while empty: its text is one newline.
    explicit XMLTag(const std::string &name);
    // A leaf holding `value` as text. Markup inside the value stays text:
    // it is escaped when stored, so a value can never add elements.
    XMLTag(const std::string &name, const std::string &value);
    XMLTag(const XMLTag &other);
    XMLTag &operator=(const XMLTag &other);
    XMLTag(XMLTag &&) = default;
    XMLTag &operator=(XMLTag &&) = default;

    // Parses the first element of `text` into this one (name, value and
    // children replaced). Returns how far the parse got, which a parent's
    // scan continues from. Never fails: text that cannot be used is skipped.
    int Load(const std::string &text);
    // Writes the element at `depth` (tabs) in front of `out`; an element
    // with children first rebuilds its value from them.
    void Store(std::string &out, int depth);
    // The direct children named `name`, in document order, in `found`; valid
    // until the next FindTag, Add or Load on this element.
    std::vector<XMLTag *> &FindTag(const std::string &name);
    // Appends a deep copy of `tag`; empties `found`.
    void Add(const XMLTag &tag);
    // Removes the child that is this very object (none: nothing happens).
    // An element left without children keeps a newline as its text.
    void Del(XMLTag &child);
    void Clear();

    std::string name;
    // A leaf's text (unescaped); for an element with children, the markup
    // they were read from or last stored as.
    std::string value;
    std::list<XMLTag> children;
    std::vector<XMLTag *> found;

    // Nesting deeper than this is not parsed: such content stays text.
    static constexpr unsigned kMaxDepth = 32;

private:
    size_t load(std::string_view text, unsigned depth);
};

// How long a busy file is waited for: one try, then `retries` more,
// `intervalUs` apart (about three seconds by default).
struct XmlLockRetry {
    unsigned retries = 302;
    unsigned intervalUs = 10000;
    // False: Load takes no lock, for a file that is only read and never
    // rewritten in place. Such a file may be readable by all, and any
    // account that can open a file can hold its lock.
    bool lockOnLoad = true;
};

class VRTCORE_API XML {
public:
    using LockRetry = XmlLockRetry;

    explicit XML(const char *path, LockRetry retry = {});

    // Reads and parses the file unless a load already happened since the
    // last store. Throws std::runtime_error "file not found" or "file busy".
    void Load();
    // Writes the tree over the file's content; needs a Load first ("locked"
    // otherwise). Throws "open failed", "file busy" or "write failed"; the
    // file keeps its old content on each of them.
    void Store();

    // flock(fd, op), retried; 0 once it succeeds, -1 when every try failed.
    static int SmartFlock(int fd, int op, LockRetry retry = {});

    std::string path;
    // The account whose file it is, when a root process works on it for
    // that account: opened only in that account's folder (openUserFile).
    std::optional<vrt::settings::FileOwner> owner;
    std::string text;
    XMLTag root;
    bool needsLoad = true;

private:
    LockRetry retry_;
};

namespace vrt::xml {

// Element text in the file: "&", "<" and ">" as "&amp;", "&lt;", "&gt;".
VRTCORE_API std::string escape(std::string_view text);
// The inverse; any other "&" stays as it is.
VRTCORE_API std::string unescape(std::string_view text);

} // namespace vrt::xml
