// The per-user record of the user a process runs for, taken from the
// password database.
#pragma once

#include "vrtcore_export.h"

#include <string>

class VRTCORE_API Personals {
public:
    // The entry of the real user id; without one the login name is the
    // decimal user id.
    Personals();

    std::string login;
    unsigned uid = 0;
    std::string home;

    // The login name of the real user behind the process. Only a process with
    // effective user id 0 (started through userhelper, pkexec or sudo) takes
    // the caller's name from USERHELPER_UID, PKEXEC_UID, USER or SUDO_USER,
    // in that order, and only a name or id of an existing account; anyone
    // else could set them to pose as another user.
    static std::string getGUIUsername();
};
