// Request processors: what happens with a generated key pair and request.
// GenReqProcessor stores the key in the chosen key storage and writes the
// request file; GenReqProcessorV4 adds the printable form for requests of
// the newer protocol library. Each outcome goes to result once.
#pragma once

#include "certreq/cert_request_data.h"
#include "certreq/save_key_processor.h"
#include "vrtcore_export.h"

#include <string>
#include <vector>

namespace crypto {
class pkcs10PrintableFormInfo;
}
namespace V3Proto::CertRequest {
struct PrintableFormInfo;
}

// What the printable form shows of the key and the request.
class VRTCORE_API ReqPrintableFormInfo {
public:
    explicit ReqPrintableFormInfo(const V3Proto::CertRequest::PrintableFormInfo &info);
    explicit ReqPrintableFormInfo(const crypto::pkcs10PrintableFormInfo &info);
    ReqPrintableFormInfo() = default;
    virtual ~ReqPrintableFormInfo() = default;

    std::vector<unsigned char> keyData;        // DER SubjectPublicKeyInfo
    std::vector<unsigned char> keyDataAlg;     // short name of the key algorithm
    std::vector<unsigned char> keyHash;        // hash of the request's to-be-signed part
    std::vector<unsigned char> requestHash;    // the signature, bytes reversed
    std::vector<unsigned char> requestHashAlg; // short name of the signature algorithm
    std::vector<unsigned char> keyHashAlg;     // short name of the hash algorithm
};

// Where the printable forms' stylesheets are installed (one folder a language).
inline constexpr char kPaperRequestFormsFolder[] = "/etc/vrt/paper-request-forms/";
// The XSLT processor, by absolute path: no PATH search for what the program starts.
inline constexpr char kXsltProcessor[] = "/usr/bin/xsltproc";

class VRTCORE_API GenReqProcessor : public SaveKeyProcessor {
public:
    GenReqProcessor() = default;
    ~GenReqProcessor() override;

    // Reports 1094 through result, whatever the code.
    virtual void onCertReqGenError(int code);

    CertRequestData &getData() { return data; }
    // Copies data and fills in the defaults: base key usage, "clientAuth",
    // tool class 1, the ".req" and ".html" endings.
    void setData(const CertRequestData &d);
    // Stores the key and writes the request file: 0 or a result code.
    int onCertReqGenSuccess(const std::string &request, const std::string &key, const std::string &containerInfo);
    // 0; -1010 when the form's document cannot be written; -1095 when the
    // XSLT processor cannot be run or fails.
    int generatePrintableForm(CertRequestData &d, const ReqPrintableFormInfo &form);
    // A common name turned into a key container name: forbidden bytes become
    // "#", the creation time is appended, at most max_key_length bytes.
    static void createKeyName(std::string &name);
    // The first count bytes as upper-case hexadecimal.
    static std::string ArrayToString(std::vector<unsigned char> bytes, int count);

    // The form's XML document (exposed for its tests).
    static std::string printableFormDocument(const CertRequestData &d, const ReqPrintableFormInfo &form);
    // "FL", "FLUL", "IP", "UL" or "Custom".
    static const char *formType(int subjectType);
    // The stylesheet of a subject type under a locale name.
    static std::string stylesheetPath(const std::string &folder, const std::string &localeName, int subjectType);
    // The stylesheets' folder; kPaperRequestFormsFolder unless set.
    void setFormsFolder(const std::string &folder) { formsFolder = folder; }
    const std::string &getKeyFile() const { return keyFile; }

protected:
    CertRequestData data;
    std::string keyFile;
    std::string formsFolder = kPaperRequestFormsFolder;
};

class VRTCORE_API GenReqProcessorV4 : public GenReqProcessor {
public:
    // Stores the key, writes the request, reports, then makes the printable
    // form when asked and reports that too.
    virtual void onCertReqGenSuccess(const std::string &request, const std::string &key,
                                     const std::string &containerInfo);
};
