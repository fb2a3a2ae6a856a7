/*
 * Reports the outcome of the older protocol library's generator: a success is stored through
 * GenReqProcessor and may get a printable form, an error becomes 1094.
 */
#include "certreq/gen_req_processor_v3.h"

#include "log/log.h"

namespace {

constexpr int kV3RequestFailed = 1094;
constexpr int kV3FormFailed = 1095;

} // namespace

void GenReqProcessorV3::onCertReqGenError(V3Proto::CertRequest::Observer::Error code)
{
    vrt::log::error("Certificate request generation of the older protocol failed (%d)") % static_cast<int>(code);
    result(kV3RequestFailed);
}

void GenReqProcessorV3::onCertReqGenSuccess(const std::string &request, const std::string &keyRecord,
                                            const V3Proto::CertRequest::PrintableFormInfo &form)
{
    const int r = GenReqProcessor::onCertReqGenSuccess(request, keyRecord, std::string());
    result(r);
    if (r != 0)
        return;
    if (data.printableForm && generatePrintableForm(data, ReqPrintableFormInfo(form)) != 0) {
        result(kV3FormFailed);
        return;
    }
    // Comes after the form step, so a full success gives result 0 twice: once for the storing,
    // once here.
    result(0);
}
