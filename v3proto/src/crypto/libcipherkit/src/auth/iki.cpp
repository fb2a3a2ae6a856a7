// The user key bundle and the two console helpers.
#include "auth/iki.h"

#include "log_impl.h"
#include "random/random.h"

#include <hlcrypt/hlc_instance.h>

#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

// Holds a user's sealed private key beside the user certificate and the trusted CA and CRL
// material, and opens the key only on request. The chain setters replace what was there, while
// both addCACerts overloads append to one list. The user certificate is kept as raw bytes and
// parsed again on each query that needs its contents. Two free functions read a password from the
// console and tell storage names apart.
InitialKeyInfo::InitialKeyInfo(const StoredPrivateKey &key, const SecContainer &cert) : userCert(cert)
{
    std::memcpy(&storedKey, &key, sizeof storedKey);
}

InitialKeyInfo::~InitialKeyInfo()
{
    caChain.reset();
    crlChain.reset();
    hlc_memreset_s(&storedKey, sizeof storedKey);
}

void InitialKeyInfo::setCA_chain(const uint8_t *data, size_t len)
{
    SecContainer copy;
    // A null pointer or zero length leaves the copy empty, but a chain is still built from it, so
    // caChain is non-null afterwards.
    if (data && len)
        copy.assign(data, len);
    caChain = std::make_shared<CertChain>(copy, CertChain::Certificates);
}

void InitialKeyInfo::setCRL_chain(SecContainer &crl)
{
    crlChain = std::make_shared<CertChain>(crl, CertChain::Crls);
}

size_t InitialKeyInfo::addCACerts(const bstr &pkcs7)
{
    const auto *p = reinterpret_cast<const uint8_t *>(pkcs7.data());
    SecContainer copy(p, p + pkcs7.size());
    CertChain chain(copy, CertChain::Certificates);
    // The unique_ptr takes ownership of the returned vector; a null result adds nothing.
    std::unique_ptr<std::vector<Cert>> found(chain.createCertChain());
    if (!found)
        return 0;
    for (const Cert &c : *found)
        caList.push_back(c);
    return found->size();
}

size_t InitialKeyInfo::addCACerts(const std::vector<bstr> &ders)
{
    size_t added = 0;
    for (const auto &der : ders) {
        const auto *p = reinterpret_cast<const uint8_t *>(der.data());
        SecContainer copy(p, p + der.size());
        Cert cert(copy);
        copy.clear();
        // An unparseable entry is skipped without ending the loop, so three inputs with one bad
        // give 2.
        if (cert.state == PkiProperties::Parsed) {
            caList.push_back(cert);
            ++added;
        } else {
            Log::err("Skipping CA cert: not parseable");
        }
    }
    return added;
}

bool InitialKeyInfo::getUserCert(Cert *out) const
{
    Cert cert(userCert);
    if (cert.state != PkiProperties::Parsed || !out)
        return false;
    *out = cert;
    return true;
}

bool InitialKeyInfo::getUserKey(const SecContainer &password, MaskedSecContainer<32> *key,
                                MaskedSecContainer<40> *seed) const
{
    if (!key || !seed)
        return false;
    // Decryption goes into temporaries so that the caller's key and seed stay unchanged on a wrong
    // password or a mismatched key.
    MaskedSecContainer<32> tmpKey(RandomUseWeak);
    MaskedSecContainer<40> tmpSeed(RandomUseWeak);
    if (!KeyFactory::decryptKey(storedKey, &tmpKey, &tmpSeed, password)) {
        Log::err("Could not decrypt private key with supplied password");
        return false;
    }
    Cert cert(userCert);
    SecContainer plainKey, plainSeed;
    tmpKey.body(plainKey);
    tmpSeed.body(plainSeed);
    bool ok = cert.Check(plainKey) == 0;
    if (ok) {
        key->assign(plainKey);
        seed->assign(plainSeed);
    } else {
        Log::err("Private key is not compliment to certificate");
    }
    // SecContainer overwrites its bytes with random ones when released; the
    // temporaries' masks are zeroed by their destructors.
    plainKey.clear();
    plainSeed.clear();
    return ok;
}

int InitialKeyInfo::getUserCertAlg() const
{
    CryptoGostImpl::X509Impl cert(userCert.data(), static_cast<unsigned long>(userCert.size()));
    return cert.valid() ? cert.alg() : -1;
}

void get_passwd(std::string &out)
{
    out.clear();
    struct termios t;
    // When standard input is a pipe or file, tcgetattr fails and the password is read without
    // touching terminal settings.
    bool haveTerminal = tcgetattr(STDIN_FILENO, &t) == 0;
    if (haveTerminal) {
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    char buf[64] = {};
    std::cin.getline(buf, sizeof buf);
    out.append(buf);
    hlc_memreset_s(buf, sizeof buf);
    if (haveTerminal) {
        t.c_lflag |= ECHO;
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    std::cout << std::endl;
}

bool IsFS(std::string &name)
{
    // A match anywhere in the name counts, so "my_rutoken_1" gives false.
    for (const char *token : {"ruToken", "rutoken", "RUTOKEN"})
        if (name.find(token) != std::string::npos)
            return false;
    return true;
}
