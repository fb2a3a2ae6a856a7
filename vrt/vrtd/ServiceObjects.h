// The service's process-wide objects that several threads reach: the
// connection control and the command handler. A caller takes a shared copy
// for the length of its call, so that a release by the stop function never
// pulls an object from under a call that is using it.
#pragma once

#include <memory>

namespace vrtd {

class CmdHandler;
class ConnectionControl;

std::shared_ptr<ConnectionControl> connectionControl();
std::shared_ptr<CmdHandler> cmdHandler();
void setConnectionControl(std::shared_ptr<ConnectionControl> control);
void setCmdHandler(std::shared_ptr<CmdHandler> handler);

// Empty the pointer, wait until no other thread holds a copy, and give the
// last one to the caller, whose release destroys the object on its own
// thread. Calls that come later find no object and do nothing.
std::shared_ptr<CmdHandler> takeCmdHandler();
std::shared_ptr<ConnectionControl> takeConnectionControl();

} // namespace vrtd
