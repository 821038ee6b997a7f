/*
 * Announces the server through Avahi and keeps the announcement current. The constructor stores
 * the data and starts Avahi's own thread; from then on clientChanged follows the state of the
 * daemon and calls publish whenever it is running. The State object is shared between that thread
 * and the caller of setServerName, which therefore takes the poll lock. The destructor stops the
 * thread before it frees anything.
 */
#include "sila/discovery.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace kvlsila {

// Avahi keeps a raw pointer to this object as callback data, so it lives on the heap at an address
// that stays the same until the destructor has stopped the thread.
struct Discovery::State {
    Announcement announcement;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
};

namespace {

constexpr const char* kServiceType = "_sila._tcp";

// avahi_string_list_add puts each record at the front, so the list is reversed at the end to
// restore the order of records(). The caller frees the result.
AvahiStringList* txt(const Discovery::Announcement& a)
{
    AvahiStringList* list = nullptr;
    for (const std::string& record : Discovery::records(a))
        list = avahi_string_list_add(list, record.c_str());
    return avahi_string_list_reverse(list);
}

void publish(Discovery::State& s)
{
    if (!s.group)
        s.group = avahi_entry_group_new(s.client, nullptr, nullptr);
    if (!s.group) {
        std::fprintf(stderr, "kolvane-sila: discovery: %s\n", avahi_strerror(avahi_client_errno(s.client)));
        return;
    }
    // A filled group already carries the service, and adding it again would fail. Only a new group
    // or one that was reset goes on from here.
    if (!avahi_entry_group_is_empty(s.group))
        return;
    AvahiStringList* list = txt(s.announcement);
    // The null domain and host stand for the daemon's defaults. Nothing is announced until the
    // group is committed.
    const int r = avahi_entry_group_add_service_strlst(s.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                       s.announcement.uuid.c_str(), kServiceType, nullptr, nullptr,
                                                       static_cast<uint16_t>(s.announcement.port), list);
    avahi_string_list_free(list);
    if (r < 0 || avahi_entry_group_commit(s.group) < 0)
        std::fprintf(stderr, "kolvane-sila: discovery: cannot announce the server: %s\n", avahi_strerror(r));
}

void clientChanged(AvahiClient* client, AvahiClientState state, void* data)
{
    auto& s = *static_cast<Discovery::State*>(data);
    // Avahi calls this for the first time from inside avahi_client_new, before the constructor has
    // received the pointer, and publish needs it.
    s.client = client;
    if (state == AVAHI_CLIENT_S_RUNNING)
        publish(s);
    else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
        // Resetting withdraws the service and leaves the group empty, so the next running state
        // makes publish add it again.
        if (s.group)
            avahi_entry_group_reset(s.group);
    } else if (state == AVAHI_CLIENT_FAILURE)
        std::fprintf(stderr, "kolvane-sila: discovery: %s\n", avahi_strerror(avahi_client_errno(client)));
}

}  // namespace

std::vector<std::string> Discovery::records(const Announcement& a)
{
    std::vector<std::string> list = {"version=" + a.version, "server_name=" + a.serverName,
                                     "description=" + a.description};
    std::istringstream lines(a.certificate);
    std::string line;
    int n = 0;
    // The number rises only for lines that are stored, so blank lines leave no gap: "A", "", "B"
    // give ca0=A and ca1=B. An empty certificate adds no records.
    while (std::getline(lines, line))
        if (!line.empty())
            list.push_back("ca" + std::to_string(n++) + "=" + line);
    return list;
}

Discovery::Discovery(Announcement announcement) : state_(std::make_unique<State>())
{
    state_->announcement = std::move(announcement);
    state_->poll = avahi_threaded_poll_new();
    if (!state_->poll)
        throw std::runtime_error("discovery: cannot start Avahi's thread");
    int error = 0;
    // The client may change state (the daemon restarts) for as long as the server runs.
    state_->client = avahi_client_new(avahi_threaded_poll_get(state_->poll), AVAHI_CLIENT_NO_FAIL, clientChanged,
                                      state_.get(), &error);
    if (!state_->client) {
        // The destructor does not run when a constructor throws, so the poll is freed by hand.
        avahi_threaded_poll_free(state_->poll);
        throw std::runtime_error(std::string("discovery: ") + avahi_strerror(error));
    }
    if (avahi_client_get_state(state_->client) != AVAHI_CLIENT_S_RUNNING)
        std::fprintf(stderr, "kolvane-sila: discovery: the Avahi daemon does not run (yet); the server is "
                             "announced once it does\n");
    avahi_threaded_poll_start(state_->poll);
}

Discovery::~Discovery()
{
    // Stopping comes first so that no callback runs during the cleanup. The group goes before the
    // client, because freeing the client also frees its groups.
    avahi_threaded_poll_stop(state_->poll);
    if (state_->group)
        avahi_entry_group_free(state_->group);
    avahi_client_free(state_->client);
    avahi_threaded_poll_free(state_->poll);
}

void Discovery::setServerName(const std::string& name)
{
    // Callbacks read the announcement on Avahi's thread with this lock held. Do not call this
    // method from such a callback.
    avahi_threaded_poll_lock(state_->poll);
    state_->announcement.serverName = name;
    // When nothing is announced at the moment, storing the name is enough: publish builds its
    // records from it later.
    if (state_->group && !avahi_entry_group_is_empty(state_->group)) {
        AvahiStringList* list = txt(state_->announcement);
        avahi_entry_group_update_service_txt_strlst(state_->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                    AvahiPublishFlags(0), state_->announcement.uuid.c_str(),
                                                    kServiceType, nullptr, list);
        avahi_string_list_free(list);
    }
    avahi_threaded_poll_unlock(state_->poll);
}

}  // namespace kvlsila
