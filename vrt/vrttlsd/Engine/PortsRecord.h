// The service's own record of the local ports it keeps for accounts (their
// tunnels' ports), kept across a restart of the service: at its start, and
// whenever an account comes to have a login session, it binds that
// account's ports before its GUI is known, so that another account cannot
// take the port of a user the service served before and receive that
// user's connections. The record lies in the service's root-owned folder
// and is replaced whole; an account's ports are read from nowhere else
// before its GUI comes (its settings lie in its home, which may not even
// be there yet, and would be the account's word on which ports root
// holds).
#pragma once

#include "Engine/ListeningPorts.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace engine {

inline constexpr char kPortsRecordFile[] = "/etc/vrt/vrttls-ports.json";

// How many ports are kept for one account once it is not the GUI's: each
// is a descriptor of the service's while the account has a session.
inline constexpr std::size_t kPortsKeptPerAccount = 256;

// Of the ports an account's settings name, those held for it while it has
// a login session, also while another account is the GUI's and across a
// restart: the first kPortsKeptPerAccount of 1024 and up. A lower port is
// the system's own services' (a resolver, a mail or web server on the
// loopback), which the account could not hold itself: root holding it for
// a user beyond the user's GUI would keep such a service from starting.
std::set<std::uint16_t> portsKeptForAccount(const std::set<std::uint16_t> &named);

// The accounts' ports as the record at `path` holds them, each account's
// as portsKeptForAccount keeps them; empty when there is no record. A
// record that cannot be read or is damaged gives what it held that is
// sound, and a warning.
ListeningPorts::Claims readPortsRecord(const std::string &path);

// Replaces the record at `path` with `claims` (a new file, flushed, then
// renamed over the old one; readable by root alone). False, logged, when
// it could not be written: the old record stays.
bool writePortsRecord(const std::string &path, const ListeningPorts::Claims &claims);

} // namespace engine
