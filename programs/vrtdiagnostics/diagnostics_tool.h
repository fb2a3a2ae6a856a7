// vrtdiagnostics: gathers the client's diagnostics data into one zip archive
// from a terminal. The program is a thin main over this library, which its
// tests link.
#pragma once

#include "cli/argument.h"
#include "cli/validator.h"

#include <list>
#include <string>

namespace vrtdiagnostics {

// The archive's file name when the user names only a folder, or nothing.
inline constexpr char kDefaultArchiveName[] = "VarmondeVQR-Diagnostics.zip";

// Ids of the command-line tree in the parse context.
enum ArgumentId { kRoot = 0, kHelp = 1, kArchive = 2, kIncludeDumps = 3 };

// Turns what the user typed into the zip file to write: a relative path
// lands in the home folder, a folder gets the default name, anything else
// that does not end in ".zip" gets that extension.
class ArchiveValidator : public cli::Validator {
public:
    std::string amend(const char *text) const override;
};

// The process user's home folder, "/" and the default name.
std::string defaultArchivePath();

// The children of `parent` in the tool's tree (the root has three).
std::list<cli::Argument> usage(const cli::Argument &parent);

// The root's action: writes the archive and reports it; the exit status.
int createArchive(const cli::Argument &root, const cli::Context &context);

// The archive's progress report: redraws the progress line, or ends the
// save with "Canceled by user" once Ctrl+C was pressed.
void showProgress(double fraction);

// The whole program: the exit status (-1 for a command-line error).
int run(int argc, const char **argv);

} // namespace vrtdiagnostics
