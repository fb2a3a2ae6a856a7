/*
 * Turns the tool's command line into one action and its result into text and an exit status.
 * usage() supplies the argument tree level by level, the interpreter walks it and calls the
 * handler of the chosen command, and the handler's int travels back through run() to exitStatus().
 * The check and the saving of a schedule go through the engine to the service. The service's
 * notifications arrive in CallbackNotify on receiving threads, and resultShown is the state they
 * share with check(): it must be cleared before the request and read after it.
 */
#include "app.h"

#include "console_text.h"
#include "certreq/validation.h"
#include "cli/error.h"
#include "cli/interpreter.h"
#include "hui/codes.h"
#include "hui/frames.h"
#include "integrity/installation.h"
#include "integrity/storage.h"
#include "log/log.h"
#include "log/targets.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"
#include "settings/integrity_settings.h"
#include "settings/personals.h"

#include <libintl.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <set>

namespace vrtic {

namespace {

// dgettext returns the given text itself when the catalogue has no translation, so an untranslated
// message still prints in English.
const char *tr(const char *text) { return dgettext(vrt::messages::kTextDomain, text); }

// LOG_LOCAL1: the integrity records apart from the rest.
constexpr int kIntegrityFacility = 136;
// Root rights are needed (the text of code 13).
constexpr int kRootRequired = -13;
// The service never took the request or never answered it.
constexpr int kServiceUnavailable = -1080;
constexpr int kTimeout = -1022;
// "File or directory does not exist".
constexpr int kNoSuchFile = -2;

// The catalogue's text of a code on standard error: the user learns why a
// command failed without a word on standard output.
void reportError(int code)
{
    std::cerr << vrt::messages::titled_error_string(code) << std::endl;
}

} // namespace

// The base check throws on a mismatch, for example for 24:00, where the pattern allows only 0 to 3
// after a leading 2, or for 7:5, where the minutes need two digits. The error is caught by
// non-const reference so that the help is set on the very object that is thrown on.
bool TimeValidator::check(const std::string &text) const
{
    try {
        return cli::Validator::check(text);
    } catch (cli::Error &e) {
        // Only a mismatch gets the interval text; an error of another kind passes with its own
        // help.
        if (e.code() == cli::Error::invalid_value)
            e.help(tr("24-hour clock time in interval from 00:00 to 23:59"));
        // A bare throw passes on the same object, changed help included.
        throw;
    }
}

// The pattern is checked first, so the loop meets only the digits 1 to 7 and commas. Commas are
// optional in the pattern, so "11" passes it as two days; the second 1 cannot be inserted into the
// set and the error names that character.
bool DaysValidator::check(const std::string &text) const
{
    cli::Validator::check(text);
    std::set<char> seen;
    for (char c : text) {
        if (c == ',')
            continue;
        if (!seen.insert(c).second)
            throw cli::Error(cli::Error::duplicate_char).value(text).help(std::string(1, c));
    }
    return true;
}

// 1024 is 0x400: its low byte is 0, so it becomes 1. 1032 is 0x408 and is returned unchanged; the
// system then keeps 8. Negative codes follow the same rule: -1024 becomes 1, while -1080 passes
// and is seen as 200.
int exitStatus(int code)
{
    return code != 0 && (code & 0xff) == 0 ? 1 : code;
}

App::App() = default;

App::App(const Options &options) : QuietFrontEnd(options) {}

// The stop belongs in this destructor: after its body resultShown is destroyed, and a virtual call
// would no longer reach App's CallbackNotify.
App::~App()
{
    // The receiving threads call CallbackNotify of this object.
    stopClients();
}

// Holds the name and description only; the commands below it come from usage() when it is asked
// for kRoot.
cli::Argument App::root() const
{
    return cli::Argument(kRoot, {"vrtic"}, tr("Integrity check – Varmonde VQR Client"));
}

// Returns the handler's own code, or -1 when the command line is refused or something throws. Both
// catches end the exception here, so main() sees only failures from the construction of App.
int App::run(int argc, const char **argv)
{
    try {
        cli::Interpreter::Options options;
        options.call_everything = false;
        // An unknown word is an error, so "bogus" ends with -1 before a handler runs.
        options.ignore_unknown = false;
        // After a command this word shows that command's usage and ends with -1; as the first word
        // it is the help command of usage() and ends with 0.
        options.need_help_string = "?";
        // Without a command the user learns what the tool offers.
        if (argc < 2) {
            // The callback is asked for the children of each argument printed, which is how the
            // whole tree appears from the root alone.
            cli::Interpreter::print(root(), [this](const cli::Argument &a) { return usage(a); }, std::cout);
            return 0;
        }
        cli::Interpreter interpreter(argv, argc, options);
        return interpreter.run(root(), [this](const cli::Argument &argument) { return usage(argument); });
    } catch (const cli::Error &e) {
        validation::print_error(e);
        return -1;
    } catch (const std::exception &e) {
        std::cout << tr("Error") << ": " << e.what() << std::flush;
        return -1;
    }
}

// Gives the direct children of one argument; a leaf gets an empty list, which ends the descent.
// The switch sees only the id, so ids must be unique in the whole tree, while a flag may repeat:
// -d is kDirectory under check-dist and kDays under schedule. The actions capture this, so the App
// must outlive the interpreter that calls them.
std::list<cli::Argument> App::usage(const cli::Argument &argument)
{
    using cli::Argument;
    using cli::Context;
    switch (argument.id()) {
    case kRoot:
        return {
            Argument(kHelp, {"-h", "--help", "help", "?"}, tr("Print usage of the program")).active([this] {
                cli::Interpreter::print(root(), [this](const Argument &a) { return usage(a); }, std::cout);
                return 0;
            }),
            Argument(kVersion, {"-v", "version"}, tr("Print version of the program")).active([] {
                std::cout << vrt::messages::about() << std::endl;
                return 0;
            }),
            Argument(kCheck, {"-c", "check"}, tr("Check integrity"))
                .active([this](const Argument &a, const Context &c) { return check(a, c); }),
            Argument(kCheckDist, {"check-dist"}, tr("Check a distributive integrity"))
                .active([this](const Argument &a, const Context &c) { return check_dist(a, c); }),
            Argument(kCompute, {"compute"}, tr("Compute integrity"))
                .active([this](const Argument &a, const Context &c) { return compute(a, c); }),
            Argument(kSchedule, {"schedule"}, tr("Show or edit schedule of the checking"))
                .active([this](const Argument &a, const Context &c) { return schedule(a, c); }),
        };
    case kCheck:
    case kCompute:
        return {Argument(kPrint, {"-p", "--print"}, tr("Verbose mode")).with_no_value()};
    // A missing directory is refused while the command line is parsed, before check_dist() runs.
    // The validator's string is the placeholder in the usage: <path>.
    case kCheckDist:
        return {Argument(kDirectory, {"-d", "--directory"}, tr("Directory where distributives locate"))
                    .required()
                    .with_validator(cli::Validator().string("path"))};
    case kSchedule:
        return {
            Argument(kTime, {"-t", "--time"}, tr("Time of the checking"))
                .with_validator<TimeValidator>(cli::Validator().string("hh:mm").pattern(kTimePattern)),
            Argument(kDays, {"-d", "--days"}, tr("Days of the checking"))
                .with_validator<DaysValidator>(cli::Validator().string("1,2..7").pattern(kDaysPattern)),
        };
    default:
        return {};
    }
}

// With an answer of 1032 the notification has printed the result, so nothing is added here. With
// no service the result is -1080, nothing was shown, and its text goes to standard error.
int App::check(const cli::Argument &, const cli::Context &)
{
    std::cout << tr("Start integrity check") << std::endl;
    // Cleared before the request, because the answer may arrive on a receiving thread while
    // checkIntegrity() is still waiting.
    resultShown = false;
    const int result = checkIntegrity();
    // The result lines come with the service's answer; without one the
    // code says what went wrong.
    if (result != 0 && !resultShown)
        reportError(result);
    return result;
}

int App::compute(const cli::Argument &, const cli::Context &context)
{
    std::cout << vrt::messages::integrity_compute() << std::endl;
    const int code = computeIntegrity(context.count(kPrint) != 0);
    if (code == 0) {
        const std::string text = vrt::messages::integrity_compute_success();
        std::cout << text << std::endl;
        // The text goes in as an argument of "%s", so a percent sign in a translation is not read
        // as a format.
        vrt::log::info("%s").facility(kIntegrityFacility) % text;
    } else {
        const std::string text = vrt::messages::titled_error_string(code);
        // A service that is missing or silent is an error of the run, not a
        // result of the computation.
        (code == kServiceUnavailable || code == kTimeout ? std::cerr : std::cout) << text << std::endl;
        vrt::log::error("%s").facility(kIntegrityFacility) % text;
    }
    return code;
}

int App::check_dist(const cli::Argument &, const cli::Context &context)
{
    const auto given = context.find(kDirectory);
    const std::string directory = given == context.end() ? std::string() : given->second.asString();
    struct stat status;
    // errno is read right after the failed call, before another call can change it. When stat
    // succeeds on something other than a directory, errno says nothing, so ENOTDIR is supplied.
    // stat follows links, so a link to a directory is accepted.
    const int error = ::stat(directory.c_str(), &status) != 0 ? errno : (S_ISDIR(status.st_mode) ? 0 : ENOTDIR);
    if (error) {
        const std::string why =
            error == ENOENT ? vrt::messages::error_string(kNoSuchFile) : std::string(std::strerror(error));
        // The path is the user's input and is made printable before it reaches the terminal.
        std::cerr << tr("Error") << ": " << why << " (" << vrt::console::printableText(directory) << ")" << std::endl;
        return -1;
    }
    vrt::integrity::DistControl dist(vrt::integrity::create_computer());
    dist.control.withCheckCallback([](const vrt::integrity::Component &component) {
        // The container's own summary has no file name.
        if (!component.name.empty())
            component.print(std::cout);
    });
    dist.search.inDirectory(directory);
    vrt::integrity::Container container;
    // A folder without lists also gives -1.
    return dist.check(container) ? 0 : -1;
}

// The stored settings are loaded first and only the named parts are replaced, because the whole
// document is sent. With 08:15 on Sunday stored, "-d 123" sends 08:15 with days 1, 2 and 3.
int App::schedule(const cli::Argument &, const cli::Context &context)
{
    IntegritySettings settings;
    settings.loadConfig();
    const auto time = context.find(kTime);
    const auto days = context.find(kDays);
    if (time != context.end() || days != context.end()) {
        // Tested before a setting is changed or sent; showing the schedule needs no root rights.
        if (!Personals::IsRoot()) {
            std::cout << vrt::messages::titled_error_string(kRootRequired) << std::endl;
            return -1;
        }
        if (time != context.end())
            settings.setScheduleTime(time->second.asString());
        if (days != context.end())
            settings.setScheduleWeekDays(days->second.asString());
        const int saved = putConfigCommand(CFG_SET_INTEGRITY_SETTINGS, settings.toJson());
        if (saved != 0) {
            std::cout << tr("Failed to save the new integrity control settings") << std::endl;
            // Standard error explains only a service that was absent or silent. A positive 1080 is
            // an answer of the service and does not match -1080.
            if (saved == kServiceUnavailable || saved == kTimeout)
                reportError(saved);
            return -1;
        }
    }
    // After a save these are the values just sent, not a second reading of the file.
    std::cout << vrt::messages::integrity_control_schedule(settings) << std::endl;
    return 0;
}

// Called from CallbackNotify, so it runs while check() waits for its result. The message carries
// only a number; the names of the failed files are read from the result list on disk.
void App::printCheckResult(int code)
{
    if (code == 0) {
        std::cout << vrt::messages::integrity_check_success() << std::endl;
        return;
    }
    std::cout << vrt::messages::titled_error_string(code) << std::endl;
    // The service reports its failures negated; the list belongs to either.
    const int magnitude = std::abs(code);
    if (magnitude != vrt::integrity::kClientFilesFailed && magnitude != vrt::integrity::kBothFailed &&
        magnitude != vrt::integrity::kSystemFilesFailed)
        return;
    vrt::integrity::Container container;
    vrt::integrity::JsonStorage storage;
    storage.restore(options.integrityPaths.resultList).get(container);
    for (const auto &path : container.getBrokenFiles())
        std::cout << '\t' << vrt::console::printableText(path) << std::endl;
}

int App::CallbackNotify(UserInterface::Message &message)
{
    const std::string payload(reinterpret_cast<const char *>(message.payload()), message.payloadSize());
    switch (message.code()) {
    case REPLY_ERROR_TYPE:
        // The service's text, never escape sequences for the terminal.
        std::cerr << vrt::console::printableText(UserInterface::payloadText(message)) << std::endl;
        break;
    case REPLY_FINISH_CHECK_CHECKSUMS:
        resultShown = true;
        try {
            // stoi throws when the payload has no leading number or one too large for int. The
            // catch also takes what printCheckResult() throws, so it does not escape into the
            // receiving thread.
            printCheckResult(std::stoi(payload));
        } catch (const std::exception &e) {
            vrt::log::error("Failed to parse json: %s") % e.what();
        }
        break;
    default:
        break;
    }
    return 0;
}

int main(int argc, char **argv)
{
    // The locale has to be set before the first tr(), or the messages stay untranslated.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_CTYPE, "");
    vrt::log::add_target(std::make_shared<vrt::log::targets::System>());
    vrt::log::add_target(std::make_shared<vrt::log::targets::Daemon>());
    try {
        // The App is built inside the try because its constructor can throw; the log targets are
        // already in place by then.
        App app;
        return exitStatus(app.run(argc, const_cast<const char **>(argv)));
    } catch (const std::exception &e) {
        // The engine could not start (its channels to the service).
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

} // namespace vrtic
