#include "xml/xml.h"

#include "settings/safe_file.h"
#include "utils/bounded_file.h"
#include "utils/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vrt::xml {

std::string escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string unescape(std::string_view text)
{
    static constexpr struct {
        std::string_view entity;
        char c;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto &e : kEntities) {
                if (text.substr(i, e.entity.size()) == e.entity) {
                    out += e.c;
                    i += e.entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

} // namespace vrt::xml

XMLTag::XMLTag(const std::string &name) : name(name), value("\n") {}

XMLTag::XMLTag(const std::string &name, const std::string &value) : name(name), value(value) {}

XMLTag::XMLTag(const XMLTag &other) : name(other.name), value(other.value), children(other.children) {}

XMLTag &XMLTag::operator=(const XMLTag &other)
{
    if (this != &other) {
        // The source may sit inside this element's own subtree.
        XMLTag copy(other);
        children.clear();
        found.clear();
        name = std::move(copy.name);
        value = std::move(copy.value);
        children = std::move(copy.children);
    }
    return *this;
}

int XMLTag::Load(const std::string &text)
{
    return static_cast<int>(load(text, 0));
}

size_t XMLTag::load(std::string_view text, unsigned depth)
{
    name.clear();
    value.clear();
    children.clear();
    found.clear();

    const size_t open = text.find('<');
    if (open == std::string_view::npos)
        return text.size();
    const size_t close = text.find('>', open);
    if (close == std::string_view::npos)
        return text.size();
    name.assign(text.substr(open + 1, close - open - 1));

    const std::string endTag = "</" + name + ">";
    const size_t end = text.find(endTag, close + 1);
    // Without its end tag the element has no content, and the rest of the
    // text cannot hold a complete sibling of it: the scan stops here, which
    // also bounds the work on malformed input.
    if (end == std::string_view::npos)
        return text.size();

    const std::string_view content = text.substr(close + 1, end - close - 1);
    if (content.find('<') != std::string_view::npos && depth < kMaxDepth) {
        for (size_t pos = 0; pos < content.size();) {
            XMLTag child;
            pos += child.load(content.substr(pos), depth + 1);
            if (!child.value.empty())
                children.push_back(std::move(child));
        }
    }
    if (children.empty())
        value = vrt::xml::unescape(content);
    else
        value.assign(content);
    return end + 1;
}

void XMLTag::Store(std::string &out, int depth)
{
    const std::string indent(depth > 0 ? static_cast<size_t>(depth) : 0, '\t');
    std::string line = indent + "<" + name + ">";
    if (!children.empty()) {
        line += '\n';
        value.clear();
        for (XMLTag &child : children) {
            std::string part;
            child.Store(part, depth + 1);
            value += part;
        }
        line += value;
        line += indent;
    } else {
        line += vrt::xml::escape(value);
    }
    line += "</" + name + ">\n";
    out.insert(0, line);
}

std::vector<XMLTag *> &XMLTag::FindTag(const std::string &tagName)
{
    found.clear();
    for (XMLTag &child : children) {
        if (child.name == tagName)
            found.push_back(&child);
    }
    return found;
}

void XMLTag::Add(const XMLTag &tag)
{
    found.clear();
    children.push_back(tag);
}

void XMLTag::Del(XMLTag &child)
{
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (&*it == &child) {
            children.erase(it);
            if (children.empty())
                value = "\n";
            return;
        }
    }
}

void XMLTag::Clear()
{
    children.clear();
    found.clear();
}

XML::XML(const char *path, LockRetry retry) : path(path ? path : ""), retry_(retry) {}

int XML::SmartFlock(int fd, int op, LockRetry retry)
{
    int rc = flock(fd, op);
    for (unsigned i = 0; rc != 0 && i < retry.retries; ++i) {
        usleep(retry.intervalUs);
        rc = flock(fd, op);
    }
    return rc == 0 ? 0 : -1;
}

namespace {

bool isRegular(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The whole file: a configuration holds its profiles, and is read only up
// to the largest such file (a user's file that root reads must not cost the
// service its memory). 0, or why not (vrt::bounded).
int readXmlFile(int fd, std::string &out) { return vrt::bounded::readBounded(fd, vrt::bounded::kProfile, out); }

// The whole of `text` at offset 0 of an emptied file, on the disk.
bool replaceContent(int fd, const std::string &text)
{
    if (ftruncate(fd, 0) != 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return fsync(fd) == 0;
}

} // namespace

void XML::Load()
{
    if (!needsLoad)
        return;
    text.clear();
    // No link is followed: a root service reads users' files, and a link
    // planted there must not show it another file.
    vrt::UniqueFd fd(vrt::settings::openUserFile(path, O_RDONLY, 0, owner ? &*owner : nullptr));
    if (fd.get() < 0 || !isRegular(fd.get()))
        throw std::runtime_error("file not found");
    if (retry_.lockOnLoad && SmartFlock(fd.get(), LOCK_EX | LOCK_NB, retry_) != 0)
        throw std::runtime_error("file busy");
    std::string loaded;
    if (const int result = readXmlFile(fd.get(), loaded)) {
        if (result != vrt::bounded::kChanged)
            vrt::warnNotRead(path, owner ? vrt::AccountRights::ofUid(owner->uid) : vrt::AccountRights(), result,
                             vrt::bounded::kProfile);
        throw std::runtime_error(result == vrt::bounded::kChanged ? "file busy" : "read failed");
    }
    text = std::move(loaded);
    root.Load(text);
    needsLoad = false;
}

void XML::Store()
{
    if (needsLoad)
        throw std::runtime_error("locked");
    text.clear();
    root.Store(text, 0);

    // The file is rewritten in place, not replaced by a renamed copy: the
    // other parties lock this very file, and a rename would leave them
    // holding the lock of an unlinked one.
    vrt::UniqueFd fd(vrt::settings::openUserFile(path, O_RDWR | O_CREAT, 0600, owner ? &*owner : nullptr));
    if (fd.get() < 0 || !isRegular(fd.get()))
        throw std::runtime_error("open failed");
    if (SmartFlock(fd.get(), LOCK_EX | LOCK_NB, retry_) != 0)
        throw std::runtime_error("file busy");
    // The old text is kept so that a write that fails half-way can put it
    // back: a cut configuration would lose every account after the cut.
    std::string old;
    if (readXmlFile(fd.get(), old) != 0)
        throw std::runtime_error("write failed");
    if (!replaceContent(fd.get(), text)) {
        replaceContent(fd.get(), old);
        throw std::runtime_error("write failed");
    }
    needsLoad = true;
}
