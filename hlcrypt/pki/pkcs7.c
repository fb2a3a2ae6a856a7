/* PKCS#7 (CMS) messages: decoding, and extraction of the certificates they
 * carry into a chain. */
#include "pki_internal.h"

#include <stdlib.h>
#include <string.h>

/* Decodes a message into a tree and collects the certificates found in it. An hlcPKCS7_t is itself
   the ASN.1 object, so initialising, decoding and freeing act on it directly. Parsing accepts a
   message only if the tree accounts for all of its input, and extraction then walks that tree and
   parses each certificate into a chain. Extraction needs a message that parsed successfully. */
hlcStatus_t hlcpPKCS7Init(hlcPKCS7_t *p7)
{
    if (!p7)
        return HLC_STATUS_BAD_ARGUMENT;
    memset(p7, 0, sizeof *p7);
    return hlcpASNObjectInit(p7);
}

hlcStatus_t hlcPKCS7Init(hlcPKCS7_t *p7) { return hlcpPKCS7Init(p7); }

hlcStatus_t hlcpPKCS7Parse(hlcPKCS7_t *p7)
{
    (void)p7;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpPKCS7ParseBinary(hlcPKCS7_t *p7, const binstr_t *der)
{
    if (!p7 || !der || (der->len && !der->data))
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = hlcpPKCS7Init(p7);
    if (st != HLC_STATUS_OK)
        return st;
    st = hlcpASNObjectDecodeBinary(p7, &hlcASNTypePKCS7ContentInfo, der);
    /* A certificate set that does not decode must not pass for an absent one. */
    if (st == HLC_STATUS_OK)
        st = hlcp_pki_check_fully_decoded(p7);
    if (st == HLC_STATUS_OK)
        st = hlcpPKCS7Parse(p7);
    if (st != HLC_STATUS_OK)
        hlcpPKCS7Free(p7);
    return st;
}

hlcStatus_t hlcPKCS7ParseBinary(hlcPKCS7_t *p7, const binstr_t *der) { return hlcpPKCS7ParseBinary(p7, der); }

hlcStatus_t hlcpPKCS7ExtractCertChain(hlcPKCS7_t *p7, hlcX509CertChain_t *chain)
{
    if (!p7 || !chain)
        return HLC_STATUS_BAD_ARGUMENT;
    /* The chain is set up anew, so one that still holds certificates must be freed by the caller
       first. */
    hlcStatus_t st = hlcpX509CertChainInit(chain);
    if (st != HLC_STATUS_OK)
        return st;
    hlcpASNObjectIterator_t it;
    hlcpASNObjectIteratorInit(&it, p7, NULL);
    /* Certificates are found by type, wherever they stand in the tree. A message with none gives
       an empty chain and still succeeds. */
    while (it.value) {
        if (it.value->type != &hlcASNTypeX509Certificate) {
            hlcpASNObjectIteratorNext(&it);
            continue;
        }
        hlcX509Cert_st *cert = malloc(sizeof *cert);
        if (!cert) {
            /* Certificates added earlier are released too, so a failure never hands back part of a
               chain. */
            hlcpX509CertChainFree(chain);
            return HLC_STATUS_NO_MEMORY;
        }
        st = hlcpX509CertParseBinary(cert, &it.value->raw);
        if (st != HLC_STATUS_OK) {
            /* This certificate is not in the chain yet, so freeing the chain would miss it. */
            free(cert);
            hlcpX509CertChainFree(chain);
            return st;
        }
        hlcpX509CertChainAddTail(chain, cert);
        /* Steps over the certificate's own members, which need no search. */
        hlcpASNObjectIteratorNextSibling(&it);
    }
    return HLC_STATUS_OK;
}

hlcStatus_t hlcPKCS7ExtractCertChain(hlcPKCS7_t *p7, hlcX509CertChain_t *chain)
{
    return hlcpPKCS7ExtractCertChain(p7, chain);
}

void hlcpPKCS7Free(hlcPKCS7_t *p7)
{
    if (!p7)
        return;
    hlcpASNObjectFree(p7);
    memset(p7, 0, sizeof *p7);
}

void hlcPKCS7Free(hlcPKCS7_t *p7) { hlcpPKCS7Free(p7); }
