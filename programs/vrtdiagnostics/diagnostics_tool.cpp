#include "diagnostics_tool.h"

#include "certreq/validation.h"
#include "console_text.h"
#include "cli/interpreter.h"
#include "diagnostics/archive.h"
#include "messages/catalogue.h"
#include "settings/personals.h"

#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

namespace vrtdiagnostics {

namespace {

const char *tr(const char *text) { return dgettext(vrt::messages::kTextDomain, text); }

// Set by Ctrl+C, read by the progress report; never reset: one run, one archive.
std::atomic<bool> canceled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt handler sets the flag");

// "Canceling..." and a line end, looked up before the handler is installed:
// the handler itself may only write it.
std::string cancelLine;

void onInterrupt(int)
{
    canceled = true;
    ssize_t written = ::write(STDOUT_FILENO, cancelLine.data(), cancelLine.size());
    (void)written;
}

// The signals that stop the tool: Ctrl+C, a kill, the terminal's hang-up
// and the quit key.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// True when the command line names --include-dumps (a word, not the value
// of --archive).
bool asksForDumps(int argc, const char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i] ? argv[i] : "";
        if (word == "-a" || word == "--archive")
            ++i;
        else if (word == "-d" || word == "--include-dumps")
            return true;
    }
    return false;
}

std::string homeFolder() { return Personals().home; }

cli::Argument rootArgument()
{
    return cli::Argument(kRoot, {"vrtdiagnostics"}, tr("The utility for gathering Varmonde VQR Client diagnostics data"))
        .active(createArchive);
}

} // namespace

std::string ArchiveValidator::amend(const char *text) const
{
    std::string path = text ? text : "";
    if (path.empty() || path.front() != '/')
        path = homeFolder() + "/" + path;
    if (path.back() == '/')
        return path + kDefaultArchiveName;
    struct stat status;
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return path + "/" + kDefaultArchiveName;
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && path.compare(dot, std::string::npos, ".zip") == 0)
        return path;
    return path + ".zip";
}

std::string defaultArchivePath() { return homeFolder() + "/" + kDefaultArchiveName; }

std::list<cli::Argument> usage(const cli::Argument &parent)
{
    if (parent.id() != kRoot)
        return {};
    std::list<cli::Argument> children;
    children.push_back(cli::Argument(kHelp, {"-h", "--help", "help", "?"}, tr("Print usage of the program"))
                           .with_no_value()
                           .active([]() {
                               cli::Interpreter::print(rootArgument(), usage, std::cout);
                               std::cout.flush();
                               return 0;
                           }));
    children.push_back(cli::Argument(kArchive, {"-a", "--archive"},
                                     tr("A file path to create an archive with diagnostics data"))
                           .with_validator<ArchiveValidator>(cli::Validator().nonempty().string("PATH"))
                           .by_default(defaultArchivePath()));
    children.push_back(cli::Argument(kIncludeDumps, {"-d", "--include-dumps"}, tr("Include dump files into the archive"))
                           .with_no_value()
                           .disabled(!Personals::IsRoot()));
    return children;
}

void showProgress(double fraction)
{
    if (canceled)
        throw std::runtime_error(tr("Canceled by user"));
    constexpr int kWidth = 64;
    int filled = static_cast<int>(kWidth * fraction);
    filled = filled < 0 ? 0 : filled > kWidth ? kWidth : filled;
    const std::string bar = std::string(static_cast<size_t>(filled), '|') + std::string(kWidth - filled, ' ');
    std::fputc('\r', stdout);
    std::printf(tr("Archiving: [%s] %d%%"), bar.c_str(), static_cast<int>(fraction * 100));
    if (fraction == 1.0)
        std::fputc('\n', stdout);
    std::fflush(stdout);
}

int createArchive(const cli::Argument &, const cli::Context &context)
{
    const auto value = context.find(kArchive);
    const std::string path = value != context.end() ? value->second.asString() : defaultArchivePath();
    // The constructor opens the archive: an error now is the open's.
    vrt::diagnostics::Archive archive(path);
    if (archive.hasErrors()) {
        std::printf(tr("Failed to create the archive: %s\n"), archive.getLastError().c_str());
        return 1;
    }
    // Whatever cannot be added is in the archive's error list.
    vrt::diagnostics::gather(archive, context.count(kIncludeDumps) != 0);
    if (!archive.withProgressCallback(showProgress).save()) {
        std::printf(tr("Failed to save the archive: %s\n"), archive.getLastError().c_str());
        archive.discard();
        return 2;
    }
    if (archive.hasErrors()) {
        std::printf(tr("The archive %s was created but without some files:\n"), path.c_str());
        // The texts name files of folders others may write in: their names
        // never act on the terminal.
        for (const std::string &error : archive.getErrors())
            std::printf(" - %s\n", vrt::console::printableText(error).c_str());
        return 3;
    }
    std::printf(tr("The archive %s was successfully created\n"), path.c_str());
    return 0;
}

int run(int argc, const char **argv)
{
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_CTYPE, "");
    cancelLine = std::string(tr("Canceling...")) + "\n";
    // A stop by any of these ends the run as Ctrl+C does: killed in the
    // middle of the save, the tool would leave an empty archive under the
    // requested name and the zip library's partial temporary file.
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = 0;
    for (int signal : kStopSignals)
        sigaction(signal, &action, nullptr);

    if (asksForDumps(argc, argv) && !Personals::IsRoot()) {
        std::fprintf(stderr, "%s\n", tr("Only root may include dump files into the archive"));
        return -1;
    }

    int status = -1;
    try {
        cli::Interpreter interpreter(argv, argc, cli::Interpreter::Options{false, false, "?"});
        status = interpreter.run(rootArgument(), usage);
    } catch (const cli::Error &error) {
        validation::print_error(error);
    } catch (const std::exception &error) {
        std::printf("%s: %s", tr("Error"), error.what());
    }
    std::fflush(stdout);
    return status;
}

} // namespace vrtdiagnostics
