// What the TLS service tests and their service program share: the marks
// the fake engine leaves for the test to read from outside the service's
// process, and how the test chooses the engine's integrity answer.
#pragma once

namespace fake_engine {

inline constexpr char kStarted[] = "/tmp/engine-started";
inline constexpr char kStopped[] = "/tmp/engine-stopped";
// The integrity status the engine reports, as a decimal number; 0 when unset.
inline constexpr char kIntegrityVariable[] = "FAKE_ENGINE_INTEGRITY";

} // namespace fake_engine
