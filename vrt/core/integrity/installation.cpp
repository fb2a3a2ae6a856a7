#include "integrity/installation.h"

#include "integrity/storage.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "settings/safe_file.h"
#include "utils/unique_fd.h"

#include <ext/stdio_filebuf.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <istream>

namespace vrt::integrity {

namespace {

constexpr size_t kBlockSize = 1024;
constexpr unsigned short kClientType = 0;
constexpr unsigned short kSystemType = 1;
// The result list's mode: read by the services and the user's programs.
constexpr int kResultListMode = 0744;

const Control::Options kChained{false, kBlockSize};

// A file opened from a descriptor the stream owns.
class FdStream : public std::istream {
public:
    explicit FdStream(int fd) : std::istream(nullptr), buffer_(fd, std::ios::in)
    {
        rdbuf(&buffer_);
        if (!buffer_.is_open())
            setstate(std::ios::failbit);
    }

private:
    __gnu_cxx::stdio_filebuf<char> buffer_;
};

// The system files' control: a file under the boot folder is opened as
// listed, never through a link, so a link planted there is reported (the
// file counts as missing) instead of vouching for the file it points to.
class SystemControl : public Control {
public:
    explicit SystemControl(const std::string &bootDir) : Control(create_computer(), kChained), boot_(bootDir + "/") {}

    std::shared_ptr<std::istream> stream(const Component &component) const override
    {
        const std::string path = component.filepath();
        if (path.compare(0, boot_.size(), boot_) != 0)
            return Control::stream(component);
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        return std::make_shared<FdStream>(fd);
    }

private:
    std::string boot_;
};

// Serialises check() runs: each reads the lists, checks and writes the
// result list as one step. The lock is a file of its own beside the result
// list (whose identity, unlike the list's, survives the list being
// replaced), which only the checking account can open: a lock on something
// any account may open (the folder) would let another account hold every
// check, and with it the commands that wait for the check, for good.
class CheckLock {
public:
    explicit CheckLock(const std::string &resultList)
        : fd_(::open((resultList + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600))
    {
        struct stat st {};
        const int fd = fd_.get();
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
                        st.st_nlink != 1 || ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)))
            fd_.reset();
        if (!fd_.ok()) {
            vrt::log::warning("The integrity check runs without its lock: \"%s.lock\" is not a file of this "
                              "account's") %
                resultList;
            return;
        }
        while (flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

private:
    // Its closing releases the lock.
    vrt::UniqueFd fd_;
};

// Reads a reference list. A list that is missing or damaged is a failure of
// its part, not an empty set of trusted files: it is named with the broken
// files ("missing" when it cannot be read, "invalid" when it does not parse).
class ReferenceList {
public:
    ReferenceList(const std::string &path, Container &container, unsigned short type) : path_(path), type_(type)
    {
        storage_.restore(path).get(container);
        container.type(type);
    }

    void judge(Container &container) const
    {
        if (storage_.good())
            return;
        Component list(path_);
        list.type = type_;
        struct stat st {};
        list.state = ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? invalid : missing;
        container.components.push_back(list);
        container.summary.invalidate();
    }

private:
    std::string path_;
    unsigned short type_;
    XmlStorage storage_;
};

std::string join(const std::list<std::string> &items, const char *separator)
{
    std::string text;
    for (const std::string &item : items) {
        if (!text.empty())
            text += separator;
        text += item;
    }
    return text;
}

} // namespace

std::shared_ptr<Computer> create_computer() { return std::make_shared<FsbComputer>(); }

bool compute(Container &container) { return Control(create_computer(), kChained).compute(container); }

bool check(Container &container) { return Control(create_computer(), kChained).check(container); }

void list_system_files(Container &container) { list_system_files(container, InstallPaths{}); }

void list_system_files(Container &container, const InstallPaths &paths)
{
    container.addList({paths.defconfig, paths.storageIni});
    Search::Options options;
    options.recursive = true;
    options.ignored = {"grubenv"};
    Search search(options);
    search.inDirectory(paths.bootDir).inFile(paths.currentList).fill(container);
}

bool compute() { return compute(InstallPaths{}); }

bool compute(const InstallPaths &paths)
{
    Container container;
    list_system_files(container, paths);
    if (!SystemControl(paths.bootDir).compute(container))
        return false;
    XmlStorage storage;
    storage.pretty = true;
    storage.add(container).store(paths.systemList);
    return storage.good();
}

int check() { return check(InstallPaths{}); }

int check(const InstallPaths &paths)
{
    CheckLock lock(paths.resultList);

    Container client("client");
    ReferenceList clientList(paths.origList, client, kClientType);
    Container system("system");
    ReferenceList systemList(paths.systemList, system, kSystemType);

    int code = kIntegrityTrusted;
    std::list<std::string> broken;
    check(client);
    clientList.judge(client);
    if (!client.summary.isTrusted()) {
        code = kClientFilesFailed;
        client.getBrokenFiles(broken);
    }
    SystemControl(paths.bootDir).check(system);
    systemList.judge(system);
    if (!system.summary.isTrusted()) {
        code = code == kClientFilesFailed ? kBothFailed : kSystemFilesFailed;
        system.getBrokenFiles(broken);
    }

    if (code == kIntegrityTrusted)
        vrt::log::info("%s").facility(vrt::log::kFacilityMarked) % vrt::messages::integrity_check_success();
    else
        vrt::log::critical("%s [%s]").facility(vrt::log::kFacilityMarked) % vrt::messages::titled_error_string(code) %
            join(broken, "; ");

    JsonStorage result;
    result.pretty = true;
    result.add(client).add(system);
    const std::string text = result.stringify();
    if (result.good())
        (void)vrt::settings::replaceFile(paths.resultList, text, kResultListMode, nullptr);
    return code;
}

void print(const Component &component)
{
    vrt::log::notice("Check %s [%s] : %s") % component.checksum.hex() % component.stateString() % component.filepath();
}

DistControl::DistControl() : DistControl(create_computer()) {}

DistControl::DistControl(std::shared_ptr<Computer> computer)
    : search([] {
          Search::Options options;
          options.recursive = true;
          options.extensions = {"csum"};
          return options;
      }()),
      control(std::move(computer), Control::Options{true, kBlockSize})
{
}

bool DistControl::check(Container &container)
{
    XmlStorage storage;
    storage.relative = true;
    search.fill(container, storage);
    if (container.components.empty())
        return false;
    const bool trusted = control.check(container);
    // A list that could not be read whole may have left files unchecked.
    if (!storage.good()) {
        container.summary.invalidate();
        return false;
    }
    return trusted;
}

bool DistControl::check()
{
    Container container;
    return check(container);
}

} // namespace vrt::integrity
