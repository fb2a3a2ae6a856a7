/*
 * Names the user whose stores are used, empty without a context.
 */
#include "keystorage/context.h"

#include "settings/personals.h"

Context::Context() : username(Personals().name) {}

const std::string &PContext::user() const
{
    static const std::string none;
    return ctx ? ctx->username : none;
}
