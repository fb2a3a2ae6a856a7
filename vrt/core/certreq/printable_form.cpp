// The printable form of a certificate request: an XML document of the
// request's data handed to xsltproc with the stylesheet of the subject type
// and the user's language.
#include "certreq/gen_req_processor.h"

#include "crypto/pkcs10.h"
#include "crypto/cryptofactory.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "settings/personals.h"

#include <libintl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <locale>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

// Values go into element content: the five XML specials are escaped, so a
// field holding "&" or "<" still gives a well-formed document.
std::string escaped(const std::string &text)
{
    // The output is at least as long as the input, so the reserve is a lower bound. The bytes of
    // multi-byte UTF-8 characters fall to the default branch unchanged, because the five specials
    // are ASCII.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Looked up in the catalogue at each call, so the prefix follows the language in force when the
// form is made.
std::string gostR() { return dgettext(vrt::messages::kTextDomain, "GOST R"); }

// An algorithm identifier as the request data spells it, and the untranslated text that follows
// the translated prefix for it.
struct AlgorithmName {
    const char *stored;
    const char *suffix;
};

// The whole name has to match: the bytes of "gost2012_256" give the translated "GOST R" followed
// by " 34.10-2012". A name outside the list is returned as it came, so the form still shows which
// algorithm was used.
std::string displayName(const std::vector<unsigned char> &bytes, std::initializer_list<AlgorithmName> names)
{
    const std::string name(bytes.begin(), bytes.end());
    for (const auto &n : names)
        if (name == n.stored)
            return gostR() + n.suffix;
    return name;
}

// The user's locale name, "C" when the environment names none that exists.
std::string userLocaleName()
{
    // std::locale throws when the environment names a locale the system lacks. The "C" returned
    // then leads stylesheetPath to the English forms, so a bad LANG does not stop the form.
    try {
        return std::locale("").name();
    } catch (const std::exception &) {
        return "C";
    }
}

bool writeForm(int fd, const std::string &text)
{
    // write may take just a part of the text, so the loop goes on from the count already written.
    // An interrupted call is repeated; a return of zero counts as failure, since otherwise the
    // loop could spin without progress.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// "/a/form" gives "/a", "/form" gives "/", and a name without a slash gives ".".
std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

// The digest becomes keyHash and the signature becomes requestHash, so the form's "RequestHash"
// line shows the signature.
ReqPrintableFormInfo::ReqPrintableFormInfo(const V3Proto::CertRequest::PrintableFormInfo &info)
    : keyData(info.publicKey), keyDataAlg(info.keyAlgorithm), keyHash(info.digest), requestHash(info.signature),
      requestHashAlg(info.signatureAlgorithm), keyHashAlg(info.digestAlgorithm)
{
}

// The names cross over here: the source's requestHash is stored as keyHash, and its signature as
// requestHash. Matching the members by name would swap the two values on the form.
ReqPrintableFormInfo::ReqPrintableFormInfo(const crypto::pkcs10PrintableFormInfo &info)
    : keyData(info.publicKey.begin(), info.publicKey.end()),
      keyDataAlg(info.keyAlgorithm.begin(), info.keyAlgorithm.end()),
      keyHash(info.requestHash.begin(), info.requestHash.end()),
      requestHash(info.signature.begin(), info.signature.end()),
      requestHashAlg(info.signatureAlgorithm.begin(), info.signatureAlgorithm.end()),
      keyHashAlg(info.hashAlgorithm.begin(), info.hashAlgorithm.end())
{
}

std::string GenReqProcessor::ArrayToString(std::vector<unsigned char> bytes, int count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // count is a limit, not a promise: the bytes 0A FF with count 1 give "0A", with count 9
    // "0AFF", and a zero or negative count gives an empty string.
    const size_t n = count <= 0 ? 0 : std::min(bytes.size(), static_cast<size_t>(count));
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

// The result is part of a stylesheet's file name, so a changed string needs a renamed file for
// both languages.
const char *GenReqProcessor::formType(int subjectType)
{
    switch (subjectType) {
    case 2:
        return "FL";
    case 3:
        return "FLUL";
    case 4:
        return "IP";
    case 5:
        return "UL";
    default:
        return "Custom";
    }
}

std::string GenReqProcessor::stylesheetPath(const std::string &folder, const std::string &localeName,
                                            int subjectType)
{
    // Just the first two characters decide: "ru_RU.UTF-8" with folder "/forms" and subject type 5
    // gives "/forms/ru/requestUL.xsl", while "C" or "de_DE" gives the "en" folder.
    const char *language = localeName.compare(0, 2, "ru") == 0 ? "ru" : "en";
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + language + "/request" + formType(subjectType) + ".xsl";
}

std::string GenReqProcessor::printableFormDocument(const CertRequestData &d, const ReqPrintableFormInfo &form)
{
    // The ids are what a stylesheet can select a value by, so they have to stay as spelt,
    // "IPAdress" included. "EMail" is the subject's address and "Email" the alternative name's;
    // they differ by case alone. An empty field still gets its element, with no content.
    const std::pair<const char *, std::string> params[] = {
        {"CommonName", d.commonName},
        {"Title", d.title},
        {"Surname", d.surname},
        {"GivenName", d.givenName},
        {"Organization", d.organizationName},
        {"Department", d.organizationUnitName},
        {"Region", d.stateName},
        {"City", d.localityName},
        {"Country", d.countryName},
        {"EMail", d.email},
        {"SNILS", d.snils},
        {"INN", d.inn},
        {"INNLE", d.innle},
        {"OGRN", d.ogrn},
        {"OGRNIP", d.ogrnip},
        {"Address", d.streetAddress},
        {"DNSName", d.dnsName},
        {"URILink", d.uriLink},
        {"Email", d.emailAlt},
        {"IPAdress", d.ipAddress},
        {"KeyDataAlg",
         displayName(form.keyDataAlg, {{"id-hlcsp-gost3410-2001-key", " 34.10-2001"},
                                       {"gost2012hl", " 34.10-2012"},
                                       {"gost2012_256", " 34.10-2012"}})},
        {"KeyData", ArrayToString(form.keyData, static_cast<int>(form.keyData.size()))},
        {"KeyHashAlg", displayName(form.keyHashAlg, {{"id-GostR3411-94-CryptoProParamSet", " 34.11-94"},
                                                     {"id-tc26-gost3411-12-256", " 34.11-2012"}})},
        {"KeyHash", ArrayToString(form.keyHash, static_cast<int>(form.keyHash.size()))},
        {"RequestHashAlg",
         displayName(form.requestHashAlg, {{"id-hlcsp-gost3410-2001", " 34.10-2001"},
                                           {"hl-GostR3411-2012-with-GostR3410-2012", " 34.10-2012"},
                                           {"id-tc26-signwithdigest-gost3410-2012-256", " 34.10-2012"}})},
        {"RequestHash", ArrayToString(form.requestHash, static_cast<int>(form.requestHash.size()))},
    };
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?> \n<Request> \n";
    for (const auto &p : params)
        xml += std::string("<Param id=\"") + p.first + "\">" + escaped(p.second) + "</Param>\n";
    xml += "</Request>\n";
    return xml;
}

// Returns 0, -1010 when the rights or the intermediate document cannot be had, or -1095 when
// xsltproc did not finish with exit code 0.
int GenReqProcessor::generatePrintableForm(CertRequestData &d, const ReqPrintableFormInfo &form)
{
    const std::string xml = printableFormDocument(d, form);
    // A name that does not start with "/" is taken from the user's home folder, not from the
    // current folder of the process.
    std::string formPath = d.printableFormName;
    if (formPath.empty() || formPath.front() != '/')
        formPath = Personals().home + "/" + formPath;
    // The form goes where the user named it: its document, and the program
    // that makes the form, with the user's rights.
    const vrt::AccountRights owner = userRights();
    // This object lives until the function returns, so creating the document, the fork and the
    // removal of the document all happen within its scope.
    const vrt::ActingRights acting(owner);
    if (!acting.ok()) {
        vrt::warnNotUsed(formPath, owner, 0);
        return -1010;
    }

    // A private file of a fresh name beside the form: no fixed name that an
    // earlier file or another form could occupy.
    std::string xmlPath = formPath + ".XXXXXX";
    // mkstemp replaces the six X characters inside xmlPath itself, so from here on the string
    // holds the real name for xsltproc and for unlink.
    const int fd = mkstemp(xmlPath.data());
    if (fd < 0) {
        vrt::warnNotUsed(folderOf(formPath), owner, errno);
        vrt::log::error("Cannot create the document of the printable form in %s") % folderOf(formPath);
        return -1010;
    }
    const bool written = writeForm(fd, xml);
    // close comes first in the condition so that the descriptor is released even after a failed
    // write. Its own result counts too, because some file systems report a write error only then.
    if (::close(fd) != 0 || !written) {
        ::unlink(xmlPath.c_str());
        vrt::log::error("Cannot write the document of the printable form");
        return -1010;
    }

    // Everything the child needs is made before the fork.
    const std::string stylesheet = stylesheetPath(formsFolder, userLocaleName(), d.subjectType);
    const char *argv[] = {"xsltproc", "-o", formPath.c_str(), stylesheet.c_str(), xmlPath.c_str(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        // The program runs only if the child could make the acting rights permanent; otherwise it
        // goes straight to the exit below.
        if (vrt::keepThreadRightsForGood())
            execv(kXsltProcessor, const_cast<char *const *>(argv));
        // _exit leaves out the exit handlers and the flushing of stream buffers copied from the
        // parent, which would otherwise run twice. The code 127 is nonzero, so the parent reports
        // a failure.
        _exit(127);
    }
    // -1 does not read as a normal exit, so a waitpid that fails for another reason than a signal
    // ends in the error branch.
    int status = -1;
    if (pid > 0) {
        // Waiting through interruptions keeps the document in place until xsltproc has finished
        // with it, and reaps the child.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::unlink(xmlPath.c_str());
    // Tested after the unlink, so the document is removed when fork failed as well. The logged
    // status is the raw wait status: exit code 127 appears as 32512.
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        vrt::log::error("The printable form was not made (stylesheet %s, status %d)") % stylesheet % status;
        return -1095;
    }
    return 0;
}
