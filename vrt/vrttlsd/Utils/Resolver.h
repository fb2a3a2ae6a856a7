// Host names to IPv4 address texts for the service's coroutines, cached for
// the life of the process or until the engine empties the cache; and the
// tests whether a text already is an address.
#pragma once

#include <string>
#include <vector>

// The addresses of `host`, from the cache or from the system resolver while
// the calling coroutine waits; an IPv4 address in dotted form is its own
// answer, without a query. Any failure gives an empty list (nothing is
// cached then), except a cancellation of the coroutine, which goes on up.
std::vector<std::string> resolve_hostname(const std::string &host);
void clear_resolve_cache();
// The same query without the cache, and without catching: a resolver error
// throws utils::LogException<std::system_error>, a name without address
// std::runtime_error.
std::vector<std::string> resolve_hostname_uncached(const std::string &host);

bool is_ipv4_address(const std::string &text);
// Reads `text` up to its first NUL character.
bool is_ipv6_address(const std::string &text);
bool is_ip_address(const std::string &text);
