#include "HostResolver.h"

#include "SocketErrors.h"

#include <ares.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <sys/epoll.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quenlo::engine {

namespace {

void InitialiseLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// The Windows Sockets number of a failed c-ares look-up, in the words getaddrinfo() would use:
// no such name, a name server that did not answer (or could not be reached), one that failed
// for good, a name without an IPv4 address.
int SocketErrorNumberOfLookup(int status) {
    switch (status) {
    case ARES_ENOTFOUND:
    case ARES_EBADNAME:
        return WSAHOST_NOT_FOUND;
    case ARES_ENODATA:
        return WSANO_DATA;
    case ARES_ETIMEOUT:
    case ARES_ESERVFAIL:
    case ARES_ECONNREFUSED:
    case ARES_ENOMEM:
        return WSATRY_AGAIN;
    default:
        return WSANO_RECOVERY;
    }
}

// Names are told apart without their case, as the name servers do.
std::string CacheKey(const std::string& host) {
    std::string key = host;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

} // namespace

struct HostResolver::Impl {
    // One name's look-up: its channel, the descriptors the loop watches for it, its time-out.
    struct Lookup {
        Impl* owner = nullptr;
        std::string key;
        ares_channel channel = nullptr;
        std::vector<int> watched;
        bool askedNameServer = false; // a socket of its own was opened
        std::optional<EventLoop::TimerId> timer;
        std::vector<Ticket> tickets; // in the order they asked
        std::size_t waiting = 0;     // tickets not cancelled
        std::optional<LookupResult> result;
        Clock::duration keepFor{};
    };

    struct Waiter {
        std::string key;
        Done done;
        bool joined = false; // one of its name's look-up's tickets, not a cached answer's
    };

    Impl(EventLoop& eventLoop, LookupCachePolicy cachePolicy, std::shared_ptr<LookupCache> kept)
        : loop(eventLoop), policy(cachePolicy),
          cache(kept ? std::move(kept) : std::make_shared<LookupCache>(cachePolicy.mostNames)) {}

    ~Impl() {
        for (auto& [key, lookup] : lookups)
            End(*lookup);
    }

    EventLoop& loop;
    LookupCachePolicy policy;
    Ticket lastTicket = 0;
    std::unordered_map<Ticket, Waiter> waiters;
    std::unordered_map<std::string, std::unique_ptr<Lookup>> lookups;
    std::shared_ptr<LookupCache> cache;
    // Held by the resolver alone: what it deferred and the loop runs after it has gone finds it
    // expired.
    std::shared_ptr<const bool> alive = std::make_shared<const bool>(true);

    void Defer(std::function<void()> action) {
        loop.Defer([alive = std::weak_ptr(alive), action = std::move(action)] {
            if (!alive.expired())
                action();
        });
    }

    Ticket Resolve(const std::string& host, Done done) {
        const Ticket ticket = ++lastTicket;
        std::string key = CacheKey(host);
        waiters.emplace(ticket, Waiter{key, std::move(done)});
        if (const auto known = cache->Find(key)) {
            Defer([this, ticket, result = *known] { Deliver(ticket, result); });
            return ticket;
        }
        auto found = lookups.find(key);
        if (found == lookups.end())
            found = Start(key, host);
        found->second->tickets.push_back(ticket);
        ++found->second->waiting;
        waiters.at(ticket).joined = true;
        return ticket;
    }

    void Cancel(Ticket ticket) {
        const auto waiter = waiters.find(ticket);
        if (waiter == waiters.end())
            return;
        const std::string key = std::move(waiter->second.key);
        const bool joined = waiter->second.joined;
        waiters.erase(waiter);
        const auto found = lookups.find(key);
        if (!joined || found == lookups.end() || found->second->result)
            return; // answered: the answer is kept all the same
        Lookup& lookup = *found->second;
        if (--lookup.waiting == 0) {
            End(lookup);
            lookups.erase(found);
        }
    }

    void Deliver(Ticket ticket, const LookupResult& result) {
        const auto waiter = waiters.find(ticket);
        if (waiter == waiters.end())
            return; // cancelled meanwhile
        Done done = std::move(waiter->second.done);
        waiters.erase(waiter);
        done(result);
    }

    using LookupIterator = decltype(lookups)::iterator;

    LookupIterator Start(const std::string& key, const std::string& host) {
        auto lookup = std::make_unique<Lookup>();
        lookup->owner = this;
        lookup->key = key;
        Lookup& started = *lookup;
        const auto inserted = lookups.emplace(key, std::move(lookup)).first;
        ares_options options{};
        options.sock_state_cb = &Impl::SocketState;
        options.sock_state_cb_data = &started;
        if (ares_init_options(&started.channel, &options, ARES_OPT_SOCK_STATE_CB) != ARES_SUCCESS) {
            started.channel = nullptr;
            Answered(started, LookupFailure(WSANO_RECOVERY), {});
            return inserted;
        }
        ares_addrinfo_hints hints{};
        hints.ai_family = AF_INET;
        // No sorting: it would open a socket per address to rank them, for one address kept.
        hints.ai_flags = ARES_AI_NOSORT;
        ares_getaddrinfo(started.channel, host.c_str(), nullptr, &hints, &Impl::OnAnswer, &started);
        ArmTimer(started);
        return inserted;
    }

    // Called by c-ares inside its own calls: the channel is ended, and the callers told, once
    // the call has returned.
    static void OnAnswer(void* data, int status, int, ares_addrinfo* found) {
        auto& lookup = *static_cast<Lookup*>(data);
        if (status == ARES_EDESTRUCTION) {
            ares_freeaddrinfo(found);
            return;
        }
        std::optional<in_addr> address;
        Clock::duration keepFor = lookup.owner->policy.failuresFor;
        if (status == ARES_SUCCESS && found != nullptr) {
            for (const ares_addrinfo_node* node = found->nodes; node != nullptr;
                 node = node->ai_next) {
                if (node->ai_family != AF_INET)
                    continue;
                address = reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr;
                // The hosts file gives no TTL: its answers are kept the longest allowed.
                keepFor = node->ai_ttl > 0
                              ? std::min<Clock::duration>(std::chrono::seconds(node->ai_ttl),
                                                          lookup.owner->policy.answersFor)
                              : lookup.owner->policy.answersFor;
                break;
            }
        }
        ares_freeaddrinfo(found);
        if (address)
            return lookup.owner->Answered(lookup, *address, keepFor);
        int number = status == ARES_SUCCESS ? WSANO_DATA : SocketErrorNumberOfLookup(status);
        // c-ares 1.18 says "could not contact" of a name the hosts file lacks when the
        // configuration asks no name server ("hosts: files"): none was tried, the name is unknown.
        if (status == ARES_ECONNREFUSED && !lookup.askedNameServer)
            number = WSAHOST_NOT_FOUND;
        lookup.owner->Answered(lookup, LookupFailure(number), keepFor);
    }

    void Answered(Lookup& lookup, LookupResult result, Clock::duration keepFor) {
        lookup.result = std::move(result);
        lookup.keepFor = keepFor;
        Defer([this, key = lookup.key] { Finish(key); });
    }

    // The answer is kept before anyone is told, so that a caller that asks again at once finds it.
    void Finish(const std::string& key) {
        const auto found = lookups.find(key);
        if (found == lookups.end() || !found->second->result)
            return;
        const std::unique_ptr<Lookup> lookup = std::move(found->second);
        lookups.erase(found);
        End(*lookup);
        cache->Store(key, *lookup->result, lookup->keepFor);
        for (const Ticket ticket : lookup->tickets)
            Deliver(ticket, *lookup->result);
    }

    // Its queries go with the channel, and its sockets leave the loop.
    void End(Lookup& lookup) {
        if (lookup.timer)
            loop.Cancel(*std::exchange(lookup.timer, std::nullopt));
        if (lookup.channel != nullptr)
            ares_destroy(std::exchange(lookup.channel, nullptr));
        for (const int fd : lookup.watched)
            loop.Unwatch(fd);
        lookup.watched.clear();
    }

    static void SocketState(void* data, ares_socket_t fd, int readable, int writable) {
        auto& lookup = *static_cast<Lookup*>(data);
        Impl& self = *lookup.owner;
        auto& watched = lookup.watched;
        if (!readable && !writable) { // told before c-ares closes it
            self.loop.Unwatch(fd);
            watched.erase(std::remove(watched.begin(), watched.end(), fd), watched.end());
            return;
        }
        if (std::find(watched.begin(), watched.end(), fd) == watched.end())
            watched.push_back(fd);
        lookup.askedNameServer = true;
        self.loop.Watch(fd, writable != 0, [&lookup, fd](std::uint32_t events) {
            lookup.owner->Process(lookup,
                                  (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) ? fd : ARES_SOCKET_BAD,
                                  (events & EPOLLOUT) ? fd : ARES_SOCKET_BAD);
        });
    }

    void Process(Lookup& lookup, ares_socket_t readable, ares_socket_t writable) {
        if (lookup.channel == nullptr || lookup.result)
            return;
        ares_process_fd(lookup.channel, readable, writable);
        ArmTimer(lookup);
    }

    // c-ares's next time-out (a retry, or the end) as a timer of the loop.
    void ArmTimer(Lookup& lookup) {
        if (lookup.timer)
            loop.Cancel(*std::exchange(lookup.timer, std::nullopt));
        if (lookup.channel == nullptr || lookup.result)
            return;
        timeval wait{};
        if (ares_timeout(lookup.channel, nullptr, &wait) == nullptr)
            return;
        const auto after =
            std::chrono::seconds(wait.tv_sec) + std::chrono::microseconds(wait.tv_usec);
        lookup.timer = loop.At(Clock::now() + after, [this, &lookup] {
            lookup.timer.reset();
            Process(lookup, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        });
    }
};

HostResolver::HostResolver(EventLoop& loop, LookupCachePolicy policy,
                           std::shared_ptr<LookupCache> cache)
    : impl_((InitialiseLibraryOnce(), std::make_unique<Impl>(loop, policy, std::move(cache)))) {}

HostResolver::~HostResolver() = default;

HostResolver::Ticket HostResolver::Resolve(const std::string& host, Done done) {
    return impl_->Resolve(host, std::move(done));
}

void HostResolver::Cancel(Ticket ticket) {
    impl_->Cancel(ticket);
}

std::size_t HostResolver::LookupsUnderWay() const {
    return impl_->lookups.size();
}

std::size_t HostResolver::CachedNames() const {
    return impl_->cache->Size();
}

} // namespace quenlo::engine
