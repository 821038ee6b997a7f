/*
 * Makes, stores and loads the TLS pair of the server through OpenSSL. ownTlsFiles is the entry for
 * a state folder: it either calls makeCertificate and writes both texts, or hands two existing
 * files to readTlsFiles, which checks them. certificateUuid goes the other way and takes from a
 * certificate the UUID that makeCertificate put in. OpenSSL objects held across a check that may
 * throw sit in unique_ptr aliases, and the functions exchange only PEM text.
 */
#include "sila/certificate.h"

#include "sila/state.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kvlsila {

namespace {

// makeCertificate writes under this identifier and certificateUuid searches for it, so with
// another value certificates already stored would read as carrying no UUID.
constexpr const char* kUuidExtension = "1.3.6.1.4.1.58583";
constexpr long kValidDays = 3650;

// Makes an OpenSSL free function part of the deleter's type, so the aliases below need no stored
// pointer and release their object on a throw too. The function must return void, which
// BIO_free_all does and BIO_free does not.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Ext = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("certificate: " + what); }

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The pointer obtained here belongs to the BIO and dies with it, so the bytes are copied into a
// string.
std::string bioText(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// The certificate stands as both issuer and subject in the context because it signs itself. The
// "hash" value is computed from the public key found there, so the key must be set before that
// extension is added. X509_add_ext stores a copy, and ext still frees its own object.
void addExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!ext || !X509_add_ext(cert, ext.get(), -1))
        fail(std::string("cannot add ") + value);
}

// Gives null when the text holds no readable PEM certificate; callers must test for it. The BIO
// reads pem in place without copying, so pem has to outlive it.
Cert parseCertificate(const std::string& pem)
{
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

}  // namespace

TlsFiles makeCertificate(const std::string& serverUuid)
{
    Key key(EVP_EC_gen("P-256"));
    if (!key)
        fail("cannot make a key");
    Cert cert(X509_new());
    // X.509 counts versions from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial below 2^127, so its DER form fits in 16 bytes without
    // a leading zero byte: a first byte of 0xFF becomes 0x7F.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starting an hour in the past lets a client whose clock runs slightly behind accept the
    // certificate at once.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // Counted from now, not from the start above: 3650 * 24 * 3600 = 315360000 seconds, which fits
    // a 32-bit long.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("SiLA2"), -1, -1, 0);
    // The issuer equals the subject, as a self-signed certificate requires; name still belongs to
    // the certificate and is not freed.
    X509_set_issuer_name(cert.get(), name);
    // A client checks the name it connects with against these: "SiLA2" (the standard's name), and
    // this machine by its names and loopback addresses.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string names = "DNS:SiLA2,DNS:localhost,IP:127.0.0.1,IP:::1";
    // An empty host name is left out, since a "DNS:" entry without a name would make the whole
    // list invalid.
    if (host[0] != '\0')
        names += ",DNS:" + std::string(host);
    addExtension(cert.get(), NID_subject_alt_name, names.c_str());
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), NID_subject_key_identifier, "hash");
    // The server UUID, as the standard recommends: its ASCII text as the extension's value.
    ASN1_OBJECT* oid = OBJ_txt2obj(kUuidExtension, 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>(serverUuid.data()),
                          static_cast<int>(serverUuid.size()));
    // The object and the string are copied into the extension, so both are freed right after,
    // before the check that may throw.
    Ext uuid(X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, value));
    ASN1_OBJECT_free(oid);
    ASN1_OCTET_STRING_free(value);
    if (!uuid || !X509_add_ext(cert.get(), uuid.get(), -1))
        fail("cannot add the server UUID");
    // Signing comes last because the signature covers every field and extension set above; a later
    // change would invalidate it.
    if (!X509_sign(cert.get(), key.get(), EVP_sha256()))
        fail("cannot sign");
    Bio certOut(BIO_new(BIO_s_mem()));
    Bio keyOut(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(certOut.get(), cert.get()) ||
        !PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        fail("cannot write PEM");
    return {bioText(certOut.get()), bioText(keyOut.get())};
}

TlsFiles readTlsFiles(const std::string& certificatePath, const std::string& keyPath)
{
    struct stat st {};
    if (::stat(keyPath.c_str(), &st) != 0)
        throw std::runtime_error("cannot read the key " + keyPath);
    // Modes 0600 and 0400 pass, 0640 and 0604 are refused. stat follows a symbolic link, so the
    // mode of its target counts.
    if (st.st_mode & (S_IRGRP | S_IROTH))
        throw std::runtime_error("the key " + keyPath +
                                 " can be read by group or others: refused (chmod 600 it, and make a new key if "
                                 "others may have read it)");
    TlsFiles files{readFile(certificatePath), readFile(keyPath)};
    if (!parseCertificate(files.certificate))
        throw std::runtime_error(certificatePath + " holds no PEM certificate");
    return files;
}

TlsFiles ownTlsFiles(const std::string& folder, const std::string& serverUuid)
{
    const std::string certificatePath = folder + "/certificate.pem";
    const std::string keyPath = folder + "/key.pem";
    const bool hasCertificate = ::access(certificatePath.c_str(), F_OK) == 0;
    const bool hasKey = ::access(keyPath.c_str(), F_OK) == 0;
    if (!hasCertificate && !hasKey) {
        TlsFiles files = makeCertificate(serverUuid);
        // The key goes first. If the second write fails, the next start finds a key alone and
        // stops at the check below instead of serving a mismatched pair.
        writeFileAtomically(keyPath, files.key, 0600);
        writeFileAtomically(certificatePath, files.certificate, 0644);
        return files;
    }
    if (hasCertificate != hasKey)
        throw std::runtime_error("only one of " + certificatePath + " and " + keyPath +
                                 " exists: remove it to make a new pair");
    return readTlsFiles(certificatePath, keyPath);
}

// Text that does not parse and a certificate without the extension both give an empty string, so a
// caller cannot tell them apart.
std::string certificateUuid(const std::string& certificatePem)
{
    Cert cert = parseCertificate(certificatePem);
    if (!cert)
        return {};
    ASN1_OBJECT* oid = OBJ_txt2obj(kUuidExtension, 1);
    const int index = X509_get_ext_by_OBJ(cert.get(), oid, -1);
    ASN1_OBJECT_free(oid);
    if (index < 0)
        return {};
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(cert.get(), index));
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                       static_cast<std::size_t>(ASN1_STRING_length(data)));
}

}  // namespace kvlsila
