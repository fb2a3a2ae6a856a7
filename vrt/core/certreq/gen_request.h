// Certificate requests from the console: the dialogue that fills a request
// record question by question, and the generation of the key pair and the
// PKCS#10 request that hands its outcome to a request processor.
#pragma once

#include "certreq/cert_request_data.h"
#include "certreq/gen_req_processor.h"
#include "keystorage/context.h"
#include "vrtcore_export.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class VRTCORE_API GenRequest {
public:
    // Fills the 40-byte seed of key generation: 0, or a negative code.
    using SeedSource = std::function<int(std::string &seed)>;

    explicit GenRequest(Context *context) : context(context) {}

    // -1501 when the data lacks a key password, a common name or a request
    // file name, -1081 when the seed is not the generator's 40 bytes (the
    // processor is not called); otherwise 0, the outcome reaching the
    // processor.
    int Generate(const std::string &seed, std::shared_ptr<GenReqProcessor> processor);

    // The whole console dialogue. policy: minimum password length, and 1
    // when the password must meet the complexity rules. The result of
    // Generate, -3000 when the input ended, or the storage chooser's or the
    // seed source's negative code.
    int generateInteractive(std::vector<int> &policy);
    // One question, asked until the answer fits the field; false at end of input.
    bool inputField(const std::string &prompt, std::string &value, bool mandatory, RequestFieldType type,
                    int maxLength, bool exactLength);
    // 1 yes, 0 no, -3000 at end of input.
    int askYesNo(const std::string &question, bool mandatory, bool defaultYes);
    int fillV4Creds(CertRequestData &data);
    int fillAdditionalFields(CertRequestData &data);
    // The shorter subject of requests to the older protocol's servers.
    int fillV3Creds(CertRequestData &data);
    // The older one-question prompt.
    bool InputField(const std::string &prompt, std::string &value, bool mandatory, bool isEmail,
                    unsigned maxLength);
    // True when the text cannot be made into an extended key usage.
    bool isValidOid(const std::string &oid);

    // The console's entropy gatherer unless replaced.
    void setSeedSource(SeedSource source) { seedSource = std::move(source); }

    Context *context;
    std::shared_ptr<GenReqProcessor> processor;

private:
    SeedSource seedSource;
};
