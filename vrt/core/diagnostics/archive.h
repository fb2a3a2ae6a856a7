// The diagnostics archive: logs, settings, certificates and configuration
// of the installation in one zip file for support. Missing files never
// throw: each failure is recorded as a text and the work goes on.
#pragma once

#include "vrtcore_export.h"

#include <string>
#include <vector>

typedef struct zip zip_t;

namespace vrt::diagnostics {

// Where the fixed sources live; tests point them at fixtures.
struct VRTCORE_API Sources {
    std::string customLog = "/var/log/custom/vrt.log";
    std::string vrtLog = "/var/log/vrt.log";
    std::string vrtTlsLog = "/var/log/vrttls.log";
    std::string etcFolder = "/etc/vrt";
    std::string crashFolder = "/var/crash";
    std::string syslog = "/var/log/syslog";
    std::string messages = "/var/log/messages";
};

class VRTCORE_API Archive {
public:
    explicit Archive(const std::string &path);
    ~Archive();
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;

    // Starts a new archive at `path` (written, replacing any file there, by
    // save); the previous one is dropped and the errors emptied.
    bool open(const std::string &path);
    Archive &withProgressCallback(void (*callback)(double));
    // The file's content is read at save time.
    bool addFile(const std::string &source, const std::string &entry);
    // The folder tree; symbolic links and special files are passed over.
    bool addDir(const std::string &source, const std::string &entry);
    // `content` under `entry`, copied now.
    bool addBuffer(const std::string &content, const std::string &entry, const std::string &subject);
    static bool exists(const std::string &path);
    bool save();
    void discard();

    bool hasErrors() const { return !errors.empty(); }
    std::string getLastError() const { return errors.empty() ? std::string() : errors.back(); }
    const std::vector<std::string> &getErrors() const { return errors; }
    // message + " (" + subject + ")", or the message alone without subject.
    void putError(const std::string &message, const std::string &subject);

private:
    friend bool gather(Archive &, bool, const Sources &);
    bool addDirEntry(const std::string &source, const std::string &entry);
    void dropPlaceholder();
    static void onProgress(zip_t *, double fraction, void *self);
    static int onCancel(zip_t *, void *self);

    zip_t *handle = nullptr;
    void (*progress)(double) = nullptr;
    // What the progress callback threw: the zip library is C and cannot be
    // unwound through, so the throw becomes its cancel and save's error.
    std::string cancelReason;
    bool canceled = false;
    // The empty file open made for the archive, until save has written it.
    std::string placeholder;
    std::vector<std::string> errors;
};


// Adds the fixed set of diagnostic entries; true when no error was recorded.
// Secrets stay out: the key folder under the settings folder, the proxy
// password and the passwords and PINs of the configuration file.
VRTCORE_API bool gather(Archive &archive, bool includeDumps, const Sources &sources = {});

// Writes the journal of the current boot to `path` (created or truncated,
// mode 0600) without a shell; false when the file cannot be made or the
// journal cannot be run.
VRTCORE_API bool save_journal(const std::string &path);

} // namespace vrt::diagnostics
