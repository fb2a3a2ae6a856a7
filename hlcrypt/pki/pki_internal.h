/* Internal declarations shared by the certificate, CRL, PKCS#7 and PKCS#10 code. */
#ifndef HLCRYPT_PKI_INTERNAL_H
#define HLCRYPT_PKI_INTERNAL_H

#include "asn1/asn1_internal.h"
#include "hlcrypt/hlc_pkcs.h"
#include "hlcrypt/hlc_x509.h"

HLC_BEGIN_DECLS

/* 0 when every structured value of the decoded tree (SEQUENCE, SET, their
 * OF forms, EXPLICIT wrappers, and OCTET STRINGs decoded further) is made of
 * exactly its decoded members; 2 otherwise. The decoder treats an OPTIONAL
 * member that does not decode as absent, so a malformed extensions field
 * or revoked-certificates list would otherwise vanish without a word and
 * leave a more permissive object behind. */
hlcStatus_t hlcp_pki_check_fully_decoded(const hlcASNObject_t *obj);

/* Link list helpers. */
void hlcp_x509_list_init(hlcX509Link_t *head);
void hlcp_x509_list_add_tail(hlcX509Link_t *head, hlcX509Link_t *link);
void hlcp_x509_list_unlink(hlcX509Link_t *link);
/* Re-points the neighbours of a list head that has moved from old_head. */
void hlcp_x509_list_moved(hlcX509Link_t *head, const hlcX509Link_t *old_head);

/* Reads the Extensions value the iterator stands on into the list; a
 * keyUsage entry is also stored in *key_usage. On failure the entries
 * appended here are freed. */
hlcStatus_t hlcp_x509_read_extensions(hlcpASNObjectIterator_t *it, hlcX509Link_t *head,
                                      hlcX509KeyUsage_t **key_usage);
void hlcp_x509_free_extensions(hlcX509Link_t *head, hlcX509KeyUsage_t **key_usage);

/* The OID record named by the content of the value at index, or null. */
const hlcASNOid_t *hlcp_pki_oid_at(const hlcASNObject_t *obj, uint64_t index);

HLC_END_DECLS

#endif
