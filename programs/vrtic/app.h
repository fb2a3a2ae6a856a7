// vrtic: the integrity check of the installed files, the recomputation of
// their reference checksums, the check of a distribution folder and the
// schedule of the regular check, from a terminal.
#pragma once

#include "cli/argument.h"
#include "cli/validator.h"
#include "quiet_front_end.h"

#include <atomic>
#include <list>
#include <string>

namespace vrtic {

// The argument ids of the command line.
enum ArgumentId : int {
    kRoot = 0,
    kHelp = 1,
    kVersion = 2,
    kCompute = 3,
    kCheck = 4,
    kCheckDist = 5,
    kSchedule = 6,
    kPrint = 7,
    kTime = 8,
    kDays = 9,
    kDirectory = 10,
};

inline constexpr char kTimePattern[] = "([0-9]|[0-1][0-9]|2[0-3]):[0-5][0-9]";
inline constexpr char kDaysPattern[] = "[1-7](,?[1-7])*";

// "hh:mm" of a 24-hour clock; a mismatch explains the interval.
class TimeValidator : public cli::Validator {
public:
    bool check(const std::string &text) const override;
};

// Week days 1 to 7, commas allowed between them, each day once.
class DaysValidator : public cli::Validator {
public:
    bool check(const std::string &text) const override;
};

// The process status of a result: the system keeps only the low 8 bits, so
// a failure whose low 8 bits are 0 (1024) ends with 1 instead of success.
int exitStatus(int code);

class App : public vrt::programs::QuietFrontEnd {
public:
    App();
    explicit App(const Options &options);
    ~App() override;

    int run(int argc, const char **argv);
    std::list<cli::Argument> usage(const cli::Argument &argument);

    int check(const cli::Argument &argument, const cli::Context &context);
    int check_dist(const cli::Argument &argument, const cli::Context &context);
    int compute(const cli::Argument &argument, const cli::Context &context);
    int schedule(const cli::Argument &argument, const cli::Context &context);
    void printCheckResult(int code);

    int CallbackNotify(UserInterface::Message &message) override;

private:
    cli::Argument root() const;

    // The lines of a check's answer were printed.
    std::atomic<bool> resultShown{false};
};

// The program: locale, log targets, the engine, the command line.
int main(int argc, char **argv);

} // namespace vrtic
