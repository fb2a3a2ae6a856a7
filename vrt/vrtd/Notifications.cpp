/*
 * Passes notices, questions and results to the command handler through one helper, which looks the
 * handler up anew on each call, so no state is kept here. Functions with an int result return what
 * the handler gave; the void ones drop it.
 */
#include "Notifications.h"

#include "CmdHandler.h"
#include "ServiceObjects.h"

namespace vrtd {

namespace {

template <class Call>
int forward(Call call)
{
    // The shared pointer held here keeps the handler alive until the call returns, even if the
    // service lets go of its own reference meanwhile.
    if (std::shared_ptr<CmdHandler> handler = cmdHandler())
        return call(*handler);
    return 0;
}

} // namespace

void notify_success(const std::string &text)
{
    // forward() must return an int, so the comma expression drops what the handler gives and
    // yields 0. Capturing by reference works because forward() runs the lambda before it returns.
    forward([&](CmdHandler &h) { return h.SendSuccess(text), 0; });
}

int notify_error(const std::string &text)
{
    return forward([&](CmdHandler &h) { return h.SendError(text); });
}

void set_last_error(int code)
{
    forward([&](CmdHandler &h) { return h.SetError(code), 0; });
}

int notify_info(const std::string &text)
{
    return forward([&](CmdHandler &h) { return h.SendInfo(text); });
}

int notify_connection_info(const std::string &text)
{
    return forward([&](CmdHandler &h) { return h.SendConnectionInfo(text); });
}

int notify_connecting_server(const std::string &text)
{
    return forward([&](CmdHandler &h) { return h.SendConnectingServer(text); });
}

int notify_warning(const std::string &text)
{
    return forward([&](CmdHandler &h) { return h.SendWarning(text); });
}

void ask_password_correction(const std::string &text, int code, int value)
{
    forward([&](CmdHandler &h) { return h.SendPasswordCorrection(text, code, value), 0; });
}

void ask_pin_correction(const std::string &text, int code)
{
    forward([&](CmdHandler &h) { return h.SendPinCorrection(text, code), 0; });
}

int ask_user_action(const std::string &text, int code)
{
    return forward([&](CmdHandler &h) { return h.SendUserAction(text, code); });
}

void lock_user_actions()
{
    forward([](CmdHandler &h) { return h.LockUserActions(), 0; });
}

void unlock_user_actions()
{
    forward([](CmdHandler &h) { return h.UnlockUserActions(), 0; });
}

int send_statistics(const void *record)
{
    // Only the pointer is passed on, without a size, so the caller must supply the whole record.
    return forward([&](CmdHandler &h) { return h.SendState(record); });
}

void send_finish()
{
    forward([](CmdHandler &h) { return h.SendResult(), 0; });
}

void send_failure()
{
    forward([](CmdHandler &h) { return h.SendFailure(), 0; });
}

void clear_last_result()
{
    forward([](CmdHandler &h) { return h.ClearResult(), 0; });
}

} // namespace vrtd
