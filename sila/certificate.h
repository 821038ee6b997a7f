// The server's TLS certificate and key. At the first start the server makes its own: self-signed,
// common name "SiLA2", the server UUID in the extension 1.3.6.1.4.1.58583, kept as certificate.pem
// and key.pem (readable by its owner only) in the state folder. A key file that others can read is
// refused.
#pragma once

#include <string>

namespace kvlsila {

struct TlsFiles {
    std::string certificate;  // PEM
    std::string key;          // PEM
};

// Reads a certificate and its key (refusing a key file that group or others can read). Throws
// std::runtime_error with the reason.
TlsFiles readTlsFiles(const std::string& certificatePath, const std::string& keyPath);

// The certificate and key of the state folder, made (and written) when neither exists yet.
TlsFiles ownTlsFiles(const std::string& folder, const std::string& serverUuid);

// A new self-signed certificate for the server.
TlsFiles makeCertificate(const std::string& serverUuid);

// The server UUID a certificate carries in its extension, or empty.
std::string certificateUuid(const std::string& certificatePem);

}  // namespace kvlsila
