// Built-in values of libvrtcore that a setting may one day replace. Stored
// files and peers depend on some of them: choose once, never change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vrt::settings {

// The key every program of the system masks its local datagrams with
// (64 bytes as base64). Both ends must hold the same value.
inline constexpr char kIpcMaskKey[] =
    "lkFGAKJGDvF2R1yi2lt/vtRV9pqMguKOT9uGNY/tw+MRfrEQ0fogCUWlgOYz67mK6Am77HN77tyMBp29n9pL3A==";

// The longest string a peer may announce on a local socket: a larger or
// negative length is refused instead of allocated.
inline constexpr size_t kIpcMaxStringLength = 1024 * 1024;

// What the log server keeps of a record from another process: a writer's
// header is about 50 characters, a text rarely more than a few hundred.
inline constexpr size_t kLogServerMaxText = 64 * 1024;
inline constexpr size_t kLogServerMaxHeader = 256;

// What one user's processes may write through a log server: a program logs
// a few records a second, a start or a debug run a few hundred at once.
// Beyond the burst, records are dropped at the sustained rate's excess and
// counted in one summary line.
inline constexpr unsigned kLogServerRecordsPerSecond = 100;
inline constexpr unsigned kLogServerRecordBurst = 2000;
inline constexpr size_t kLogServerBytesPerSecond = 64 * 1024;
inline constexpr size_t kLogServerByteBurst = 1024 * 1024;

// A log file is renamed to "<name>.1" (replacing the older one) once it
// holds this much: months of a service's records, and a bound on the disk
// that its writers can take.
inline constexpr size_t kLogFileMaxBytes = 16 * 1024 * 1024;

// What a log server keeps of each other account's records (the account
// with all its subordinate ids), in a file of that account's own beside the
// service's (and as much again in its older file): no account's records, at
// any rate, push out the service's or another account's.
inline constexpr size_t kLogUserFileMaxBytes = 4 * 1024 * 1024;

// All the files a log server keeps beside a service's log for other
// accounts, together: beyond it, the writing account's own older file
// goes, then the files of the account that holds most. The service's own
// log is not among them.
inline constexpr size_t kLogKeptBesideMaxBytes = 64 * 1024 * 1024;

// The key of the masked form of a password that every process shares
// (128 bytes as base64); the command engine builds its masked password
// strings with the same text.
inline constexpr char kPasswdMaskKey[] =
    "oENM5xIzgeFsSpr9r9dS6ZKXbIvNxR7kkWn1AHM7h3Aqf+v1rVpFRO2uLQ2Jxf+HFKIpBpMC2Q6hla+rB1KEtF8Pyu4Fia0K5jQ3ynTRiErnTr/k/knMwIQRM05ncwFnfHdU2tLzzRC2tmv2FHYYeNW7H2f5NTBAyWirjOoQrzI=";

// The Magma key and CFB initial vector of the passwords kept in settings
// files and of the command engine's pass strings. Every stored password is
// read back with them: never change them.
inline constexpr uint8_t kPasswdCipherKey[32] = {
    0x5c, 0x1e, 0x93, 0x0a, 0xd7, 0x42, 0x6b, 0xe8, 0x21, 0x9f, 0x3c, 0x74, 0xb0, 0x58, 0xc6, 0x0d,
    0x87, 0x2a, 0xf1, 0x4e, 0x69, 0xd3, 0x15, 0xbc, 0x40, 0xe7, 0x9a, 0x36, 0x0f, 0x7b, 0xa5, 0xc2};
inline constexpr uint8_t kPasswdCipherIv[16] = {
    0x3b, 0xa9, 0x64, 0x1f, 0xe2, 0x07, 0x8d, 0x50, 0xc4, 0x71, 0x2e, 0xb6, 0x95, 0x0c, 0xda, 0x48};

// The mode every JSON settings file gets when it is written: readable by
// all, written by its owner only (the root services and the user's own
// programs); the files hold no secret in the clear.
inline constexpr int kSettingsFileMode = 0644;

// A settings file larger than this is not read: the largest real one (a
// long resource list) is a few hundred kilobytes.
inline constexpr size_t kSettingsMaxFileSize = 16 * 1024 * 1024;

// What an HTTP answer may make the client hold: one line, the head (status
// line, headers, trailers), the body of a download, and the time from the
// connect to the last byte of the answer.
inline constexpr size_t kHttpMaxLine = 8 * 1024;
inline constexpr size_t kHttpMaxHead = 64 * 1024;
inline constexpr size_t kHttpMaxBody = 64 * 1024 * 1024;
inline constexpr unsigned kHttpExchangeMs = 5 * 60 * 1000;

// The download time one account's CRL distribution points get in one CRL
// update, the system's own points not counted: as long as one whole
// exchange, so that an account's slow but sound point still comes through,
// while an account whose certificates name points that stall or drip
// delays the system's and the other accounts' updates by no more.
inline constexpr unsigned kCrlAccountBudgetMs = kHttpExchangeMs;

// The key of the proxy password in "/etc/vrt/settings-proxy-vqr.json" and in
// the proxy credentials the TLS service and the GUI exchange: 64 hexadecimal
// digits used as characters, never decoded. Every program that reads or
// writes these texts holds the same key: never change it.
inline constexpr char kProxyPasswordMaskKey[] = "b66a383982499cc53d6384ad9d014735c5b75a2600bcf81e1c234d94063ac188";

// The text that starts every file's checksum in the integrity control's
// independent mode (distribution folders' lists). Lists made by one program
// are checked by another, and the installation ships such lists: never
// change it.
inline constexpr char kIntegrityIdentifier[] = "VRTFILECHECKS";
static_assert(sizeof kIntegrityIdentifier == 14, "13 characters");

// The one query command line that a front end may ask the VPN service to
// run (the password policy of the operating system's security module): the
// service compares the text exactly, runs the tool itself without a shell
// and filters its lines as the line's grep does. Senders and the service
// must hold the same text.
inline constexpr char kPasswordPolicyQuery[] =
    "sudo /opt/duskhold/bin/dhpolctl -lp users | grep -E 'passwd_strength | min_passwd_size'";

// The seed container of a login account (a PKCS#15 key container holding
// only the newer protocol's 40-byte generator seed): its password, 32 bytes
// as standard Base64, and the placeholder private key it carries, the 32
// characters of the text taken as bytes (never hex-decoded). The VPN service
// and the profile import must hold the same values: stored seed containers
// open only with them.
inline constexpr char kSeedContainerPassword[] = "dJnPrgeOtqE1hPD5RyJzJj8kJVyXHeGay5G5V2ShpYk=";
inline constexpr char kSeedPlaceholderKey[] = "6b5cec05ac1c6d0049601be46e564eee";
static_assert(sizeof kSeedPlaceholderKey == 33, "32 characters");

// The names of the local command sockets (abstract names that look like
// paths): the VPN service's command and configuration sockets, the TLS
// service's command socket and the GUI's own. Every program of the system
// finds the others by them.
inline constexpr char kVpnCommandSocket[] = "/tmp/vrtcmdm.soc";
inline constexpr char kVpnConfigSocket[] = "/tmp/vrtcfgs.soc";
inline constexpr char kTlsCommandSocket[] = "/tmp/vrttlscmdm.soc";
inline constexpr char kGuiCommandSocket[] = "/tmp/vrtguicmdm.soc";

// The name of the command engines' lock: one command at a time among the
// front ends of one configuration ("vrt_sem.lock" beside it). A file that
// only its account and root open, not a named semaphore: any account can
// open and hold one of those. The kernel drops the lock of a process that
// dies, so nothing is left taken.
inline constexpr char kCommandSemaphore[] = "vrt_sem";

// The largest payload a command frame may carry: the longest real one (a
// resource list) is a few hundred kilobytes. A larger announced length is
// refused instead of allocated.
inline constexpr size_t kFrameMaxPayload = 1024 * 1024;

} // namespace vrt::settings
