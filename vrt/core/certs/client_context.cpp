/*
 * Gives a default Context the user name that Personals supplies.
 */
#include "certs/client_context.h"

#include "settings/personals.h"

Context::Context() : user(Personals().name) {}
