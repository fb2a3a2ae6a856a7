/* libquillan: the tun interface of a VPN client and the network
 * configuration around it (addresses, routes, DNS servers, the firewall that
 * keeps traffic inside the tunnel, and the exemption of the server
 * connection). Plain C names; every operation may run on any thread, and the
 * callbacks run on the thread of the operation that reports. */
#ifndef QUILLAN_H
#define QUILLAN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(QUILLAN_BUILDING)
#define QUILLAN_API __attribute__((visibility("default")))
#else
#define QUILLAN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One network: an IPv4 address in network byte order (as inet_addr gives
 * it; INADDR_NONE stands for a text that did not parse, which every
 * operation refuses) and its prefix length, 0 to 32. */
typedef struct quillan_net {
    uint32_t address;
    int32_t prefix;
} quillan_net;

/* Progress: whether the text is a detail, what is being done, what it
 * concerns. */
typedef void (*quillan_info_clbk)(bool detailed, const char *what, const char *text);
/* A failed configuration step: the step and the reason. */
typedef void (*quillan_error_clbk)(const char *what, const char *text);

/* A later registration replaces the earlier one; NULL silences. A callback
 * runs inside the operation that reports and must not call libquillan. */
QUILLAN_API int quillan_register_info_clbk(quillan_info_clbk callback);
QUILLAN_API int quillan_register_error_clbk(quillan_error_clbk callback);

/* The file vpn_up writes the DNS servers into and vpn_down restores;
 * "/etc/resolv.conf" unless set. NULL brings the default back. Refused (-1)
 * while the file holds a tunnel's DNS servers: it is restored where it was
 * written. */
QUILLAN_API int quillan_set_resolver_file(const char *path);

/* Allocates a tun interface ("vrt%d", IP packets without a header) and
 * writes its NUL-terminated name into `name`: the close-on-exec descriptor,
 * or -1 with errno set. */
QUILLAN_API int32_t vpn_init(char *name, size_t size);
/* The interface index of `name`, or -1 when there is none. */
QUILLAN_API int32_t vpn_get_tun_index(const char *name);
/* Gives the interface the client address towards the server address,
 * routes the networks through it, writes the DNS servers (when there are
 * any) and brings it up. `options` is reserved: NULL or empty. 0 on
 * success; a failure is also reported through the error callback. */
QUILLAN_API int32_t vpn_up(int32_t index, uint32_t client, uint32_t server, const quillan_net *routes,
                           size_t route_count, const char *const *dns, size_t dns_count, const char *options);
/* Drops every outgoing packet except those on loopback, on the interface of
 * the last vpn_up, to the tunnel networks, to the outside networks and to
 * the addresses of vpn_protect_by_ip. 0 on success. */
QUILLAN_API int32_t vpn_block_networks(const quillan_net *tunnel, size_t tunnel_count, const quillan_net *outside,
                                       size_t outside_count);
/* Lifts that blocking. */
QUILLAN_API int32_t vpn_unblock_networks(void);
/* Takes the interface down, removes the exemption routes and restores the
 * resolver file. */
QUILLAN_API int32_t vpn_down(int32_t index);
/* Releases the interface. */
QUILLAN_API int32_t vpn_deinit(int32_t fd);
/* Waits at most `timeout_us` microseconds for a packet: above 0 when one can
 * be read, 0 on time-out, -1 with errno set on failure. */
QUILLAN_API int32_t vpn_read(int32_t fd, int32_t timeout_us);
/* Undoes what a tunnel left behind: the blocking table of
 * vpn_block_networks is removed, a resolver file that vpn_up kept under its
 * second name comes back, and the exemption routes of vpn_protect_by_ip
 * go. For a tunnel of this process that a stop could
 * not take down in time, and at start-up for what a process that was killed
 * while up left (its interface went with it). Waits at most `wait_ms` for an
 * operation of another thread and then goes ahead without it, as a process
 * that is about to end must. What was found: QUILLAN_FOUND_BLOCKING,
 * QUILLAN_FOUND_RESOLVER and QUILLAN_FOUND_ROUTES, 0 when nothing; -1
 * when something found could not
 * be undone (reported through the error callback). */
#define QUILLAN_FOUND_BLOCKING 1
#define QUILLAN_FOUND_RESOLVER 2
#define QUILLAN_FOUND_ROUTES 4
QUILLAN_API int32_t vpn_recover(int32_t wait_ms);
/* Keeps traffic to `address` (dotted IPv4) out of the tunnel: a host route
 * copied from the route used now, and the address let through the blocking.
 * 1 on success (loopback and local addresses need nothing), else 0. */
QUILLAN_API int32_t vpn_protect_by_ip(int socket, const char *address);

#ifdef __cplusplus
}
#endif

#endif
