// The request processor for requests made by the older protocol library's
// generator: it stores the key record and writes the request like every
// processor, then makes the printable form from that library's values.
#pragma once

#include "certreq/gen_req_processor.h"
#include "vrtcore_export.h"

#include <crypto/cryptofactory.h>

class VRTCORE_API GenReqProcessorV3 : public V3Proto::CertRequest::Observer, public GenReqProcessor {
public:
    using GenReqProcessor::onCertReqGenError;
    // Reports 1094, whatever the error.
    void onCertReqGenError(V3Proto::CertRequest::Observer::Error code) override;
    // The key record goes to the storage without a container information
    // block: the older generator makes none.
    void onCertReqGenSuccess(const std::string &request, const std::string &keyRecord,
                             const V3Proto::CertRequest::PrintableFormInfo &form) override;
};
