#include "diagnostics/archive.h"

#include "log/targets.h"
#include "settings/personals.h"
#include "utils/spawn_attributes.h"

#include <nlohmann/json.hpp>
#include <zip.h>

#include <boost/regex.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

extern char **environ;

namespace vrt::diagnostics {

namespace {

std::string zipErrorText(int code, int sysError = 0) {
    zip_error_t error;
    zip_error_init(&error);
    zip_error_set(&error, code, sysError);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Only a regular file: a FIFO planted in a user's folder would otherwise
// hold the tool at its read for ever.
bool readWhole(const std::string &path, std::string &out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    int saved = errno;
    ::close(fd);
    if (n < 0) {
        errno = saved;
        return false;
    }
    out.swap(text);
    return true;
}

// The configuration's passwords and PINs, encrypted under a key every
// installation shares: support never needs them.
const char *const kSecretElements[] = {"USER_PASSWORD", "KEY_PASSWORD", "KEY_PIN",
                                       "PROXY_PASSWORD", "SAVED_PASSWORDS", "SAVED_PINS"};

std::string stripSecrets(const std::string &xml) {
    std::string out = xml;
    for (const char *name : kSecretElements) {
        std::string n = name;
        boost::regex re("<" + n + R"((\s[^>]*)?/>|<)" + n + R"((\s[^>]*)?>[\s\S]*?</)" + n + R"(\s*>)");
        out = boost::regex_replace(out, re, "");
    }
    return out;
}

// Names under the settings folder that hold keys.
const char *const kKeyFolders[] = {"key"};
constexpr char kProxySettingsName[] = "settings-proxy-vqr.json";
// The proxy password's own file: never collected.
constexpr char kProxySecretName[] = "settings-proxy-vqr.secret";
constexpr char kSystemCfgName[] = "cfg";

} // namespace

Archive::Archive(const std::string &path) { open(path); }

Archive::~Archive() {
    if (handle && !save()) discard();
}

bool Archive::open(const std::string &path) {
    discard();
    errors.clear();
    // libzip looks at the folder only when it writes: a folder that cannot
    // take the archive is told now, while the user can still choose another.
    std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        putError(zipErrorText(ZIP_ER_OPEN, errno), path);
        return false;
    }
    // The zip library gives its output the mode of the file it replaces:
    // a file made here first, for the owner alone, keeps the logs and
    // settings of the machine from other users. An earlier file of ours
    // becomes the owner's alone too.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        placeholder = path;
    } else if (errno == EEXIST) {
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && fchmod(fd, 0600) != 0) {
            // Left as it was: the zip library replaces it all the same.
        }
    }
    if (fd >= 0) ::close(fd);
    int code = 0;
    handle = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!handle) {
        putError(zipErrorText(code), path);
        dropPlaceholder();
        return false;
    }
    return true;
}

void Archive::dropPlaceholder() {
    if (!placeholder.empty()) ::unlink(placeholder.c_str());
    placeholder.clear();
}

Archive &Archive::withProgressCallback(void (*callback)(double)) {
    if (handle && callback) {
        progress = callback;
        // The same step as the library's own single-argument registration.
        zip_register_progress_callback_with_state(handle, 0.001, onProgress, nullptr, this);
        zip_register_cancel_callback_with_state(handle, onCancel, nullptr, this);
    }
    return *this;
}

void Archive::onProgress(zip_t *, double fraction, void *self) {
    auto *archive = static_cast<Archive *>(self);
    if (archive->canceled) return;
    try {
        archive->progress(fraction);
    } catch (const std::exception &e) {
        archive->cancelReason = e.what();
        archive->canceled = true;
    } catch (...) {
        archive->cancelReason = zipErrorText(ZIP_ER_CANCELLED);
        archive->canceled = true;
    }
}

int Archive::onCancel(zip_t *, void *self) { return static_cast<Archive *>(self)->canceled ? 1 : 0; }

bool Archive::exists(const std::string &path) { return ::access(path.c_str(), R_OK) == 0; }

bool Archive::addFile(const std::string &source, const std::string &entry) {
    if (!handle) return false;
    if (!exists(source)) {
        putError(std::strerror(errno), source);
        return false;
    }
    zip_source_t *src = zip_source_file(handle, source.c_str(), 0, 0);
    if (!src) {
        putError(zip_strerror(handle), source);
        return false;
    }
    if (zip_file_add(handle, entry.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
        putError(zip_strerror(handle), source);
        zip_source_free(src);
        return false;
    }
    return true;
}

bool Archive::addBuffer(const std::string &content, const std::string &entry, const std::string &subject) {
    if (!handle) return false;
    // An empty entry gets no buffer: libzip takes (and later frees) a
    // buffer only when it has bytes, so one of no bytes would be lost.
    void *copy = nullptr;
    if (!content.empty()) {
        copy = std::malloc(content.size());
        if (!copy) {
            putError(std::strerror(ENOMEM), subject);
            return false;
        }
        std::memcpy(copy, content.data(), content.size());
    }
    zip_source_t *src = zip_source_buffer(handle, copy, content.size(), copy != nullptr);
    if (!src) {
        std::free(copy);
        putError(zip_strerror(handle), subject);
        return false;
    }
    if (zip_file_add(handle, entry.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
        putError(zip_strerror(handle), subject);
        zip_source_free(src);
        return false;
    }
    return true;
}

bool Archive::addDirEntry(const std::string &source, const std::string &entry) {
    if (zip_dir_add(handle, entry.c_str(), 0) < 0) {
        putError(zip_strerror(handle), source);
        return false;
    }
    return true;
}

bool Archive::addDir(const std::string &source, const std::string &entry) {
    if (!handle) return false;
    DIR *dir = opendir(source.c_str());
    if (!dir) {
        putError(std::strerror(errno), source);
        return false;
    }
    struct Closer {
        DIR *d;
        ~Closer() { closedir(d); }
    } closer{dir};
    if (!addDirEntry(source, entry)) return false;
    while (dirent *item = readdir(dir)) {
        std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        if (item->d_type == DT_DIR)
            addDir(source + "/" + name, entry + "/" + name);
        else if (item->d_type == DT_REG)
            addFile(source + "/" + name, entry + "/" + name);
    }
    return true;
}

bool Archive::save() {
    if (!handle) return true;
    canceled = false;
    cancelReason.clear();
    if (zip_close(handle) == 0) {
        handle = nullptr;
        placeholder.clear();
        return true;
    }
    putError(canceled ? cancelReason : std::string(zip_strerror(handle)), {});
    return false;
}

void Archive::discard() {
    if (handle) {
        zip_discard(handle);
        dropPlaceholder();
    }
    handle = nullptr;
}

void Archive::putError(const std::string &message, const std::string &subject) {
    errors.push_back(subject.empty() ? message : message + " (" + subject + ")");
}

bool save_journal(const std::string &path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char arg0[] = "journalctl", arg1[] = "-b", arg2[] = "--no-pager";
    char *argv[] = {arg0, arg1, arg2, nullptr};
    const vrt::utils::UnblockedSpawnAttributes attributes;
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "journalctl", &actions, attributes.get(), argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    if (rc != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Like the shell form, what the journal wrote is kept whatever its exit
    // status: on a machine without a journal the entry is just empty.
    return true;
}

bool gather(Archive &archive, bool includeDumps, const Sources &sources) {
    Personals user;
    const std::string &home = user.home;
    archive.addFile(sources.customLog, "custom-log");
    // Each service's log and all that is kept beside it: its older file and
    // the files of the other accounts whose records its log server took.
    for (const auto &[log, entry] : {std::pair<std::string, std::string>{sources.vrtLog, "vrt-log"},
                                     std::pair<std::string, std::string>{sources.vrtTlsLog, "vrttls-log"}}) {
        archive.addFile(log, entry);
        for (const std::string &suffix : vrt::log::targets::keptSuffixes(log))
            archive.addFile(log + suffix, entry + suffix);
    }

    std::string cfg;
    if (readWhole(home + "/.vrt/cfg", cfg))
        archive.addBuffer(stripSecrets(cfg), "configuration", home + "/.vrt/cfg");
    else
        archive.putError(std::strerror(errno), home + "/.vrt/cfg");
    archive.addFile(home + "/.vrt/settings.conf", "settings");
    archive.addDir(home + "/.vrt/cert", "certificates");

    // The settings folder, without its key folder, with the proxy password
    // blanked and the system configuration's secrets removed.
    if (archive.handle) {
        const std::string &etc = sources.etcFolder;
        if (DIR *dir = opendir(etc.c_str())) {
            struct Closer {
                DIR *d;
                ~Closer() { closedir(d); }
            } closer{dir};
            if (archive.addDirEntry(etc, "etc-data")) {
                while (dirent *item = readdir(dir)) {
                    std::string name = item->d_name;
                    std::string from = etc + "/" + name, to = "etc-data/" + name;
                    if (name == "." || name == "..") continue;
                    if (item->d_type == DT_DIR) {
                        bool isKeys = false;
                        for (const char *k : kKeyFolders) isKeys = isKeys || name == k;
                        if (!isKeys) archive.addDir(from, to);
                    } else if (item->d_type == DT_REG && name != kProxySecretName) {
                        std::string text;
                        if (name != kProxySettingsName && name != kSystemCfgName) {
                            archive.addFile(from, to);
                        } else if (!readWhole(from, text)) {
                            archive.putError(std::strerror(errno), from);
                        } else if (name == kSystemCfgName) {
                            archive.addBuffer(stripSecrets(text), to, from);
                        } else {
                            nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
                            if (json.is_object() && json.contains("auth_password")) json["auth_password"] = "";
                            if (json.is_discarded())
                                archive.putError("Cannot parse settings", from);
                            else
                                archive.addBuffer(json.dump(4), to, from);
                        }
                        std::fill(text.begin(), text.end(), '\0');
                    }
                }
            }
        } else {
            archive.putError(std::strerror(errno), etc);
        }
    }

    if (includeDumps) archive.addDir(sources.crashFolder, "crashes");

    // Debian keeps no syslog file by default: the journal then stands in,
    // and only when every source fails is that an error.
    if (archive.handle) {
        bool added = false;
        for (const std::string &log : {sources.syslog, sources.messages}) {
            if (!added && Archive::exists(log)) added = archive.addFile(log, "syslog");
        }
        if (!added) {
            char folder[] = "/tmp/vrtdiag.XXXXXX";
            if (!mkdtemp(folder)) {
                archive.putError(std::strerror(errno), "/tmp");
            } else {
                std::string journal = std::string(folder) + "/vrtlog", text;
                if (save_journal(journal) && readWhole(journal, text))
                    archive.addBuffer(text, "syslog", journal);
                else
                    archive.putError("Failed to save the system journal", sources.syslog);
                ::unlink(journal.c_str());
                ::rmdir(folder);
            }
        }
    }
    return !archive.hasErrors();
}

} // namespace vrt::diagnostics
