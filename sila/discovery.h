// The server announced on the local network through Avahi (DNS-SD over multicast DNS): the service
// type _sila._tcp, the instance named by the server UUID, and TXT records version, server_name,
// description and the certificate's PEM lines as ca0, ca1, ...
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kvlsila {

class Discovery {
public:
    struct Announcement {
        std::string uuid;
        int port = 0;
        std::string version;
        std::string serverName;
        std::string description;
        std::string certificate;  // PEM; empty without TLS
    };

    // Starts announcing. Throws std::runtime_error when Avahi cannot be reached.
    explicit Discovery(Announcement announcement);
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    // A new server name in the TXT records.
    void setServerName(const std::string& name);

    // The TXT records, key=value.
    static std::vector<std::string> records(const Announcement& a);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace kvlsila
