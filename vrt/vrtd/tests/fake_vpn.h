// What the VPN service tests and their service program share: the marks the
// fake connection control and integrity check read or leave in the
// sandbox, and how the test names a key folder whose registration fails.
#pragma once

namespace fake_vpn {

// The integrity check's result, as a decimal number; 0 when the file is
// missing or empty.
inline constexpr char kIntegrityResult[] = "/tmp/integrity-result";
// Written when the connection control is released.
inline constexpr char kReleased[] = "/tmp/control-released";
// A key folder whose registration fails; none when unset.
inline constexpr char kFailFolderVariable[] = "FAKE_VPN_FAIL_FOLDER";
// Set: the supervision step never ends, so a stop overruns its time (then
// one second).
inline constexpr char kHangVariable[] = "FAKE_VPN_HANG";
// While it exists, the integrity check goes on (at most 120 s).
inline constexpr char kHoldCheck[] = "/tmp/hold-check";
// One line per undoing of a tunnel's leftovers: the wait it was given.
inline constexpr char kLeftovers[] = "/tmp/leftovers-removed";

} // namespace fake_vpn
