// What every libvrtgui fuzz target starts with: the Qt application its
// objects need, and the log's threshold at its most detailed, so that the
// lines about skipped input get formatted too.
#pragma once

#include "log/log.h"

#include <QCoreApplication>

#include <string>

inline void startFuzzApplication(const char *name)
{
    static int argc = 1;
    static std::string program = name;
    static char *argv[] = {program.data(), nullptr};
    new QCoreApplication(argc, argv);
    vrt::log::options().threshold = 7;
}
