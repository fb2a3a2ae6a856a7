// The service's process-wide objects that several threads reach: the
// connection control, the command and configuration handlers and the
// scheduler. A caller takes a shared copy for the length of its call, so
// that a release by the stop function never pulls an object from under a
// call that is using it.
#pragma once

#include <memory>

namespace vrtd {

class CfgHandler;
class CmdHandler;
class ConnectionControl;
class Scheduler;

std::shared_ptr<ConnectionControl> connectionControl();
std::shared_ptr<CmdHandler> cmdHandler();
void setConnectionControl(std::shared_ptr<ConnectionControl> control);
void setCmdHandler(std::shared_ptr<CmdHandler> handler);
std::shared_ptr<CfgHandler> cfgHandler();
std::shared_ptr<Scheduler> scheduler();
void setCfgHandler(std::shared_ptr<CfgHandler> handler);
void setScheduler(std::shared_ptr<Scheduler> scheduler);

// Empty the pointer, wait until no other thread holds a copy, and give the
// last one to the caller, whose release destroys the object on its own
// thread. Calls that come later find no object and do nothing.
std::shared_ptr<CmdHandler> takeCmdHandler();
std::shared_ptr<ConnectionControl> takeConnectionControl();
std::shared_ptr<CfgHandler> takeCfgHandler();
std::shared_ptr<Scheduler> takeScheduler();

} // namespace vrtd
