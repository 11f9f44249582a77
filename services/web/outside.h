#pragma once
// Calls to outside providers (HTTP APIs, mail servers) take as long as the provider takes, up
// to their time-outs. While one runs, the request making it lets go of its database connection:
// the writer's transaction is committed and the writer released (a new transaction begins when
// the call returns), a reader goes back to the pool. A slow provider of one account so holds no
// lock that another caller waits for. The calls a request thread may wait on are also bounded,
// per account and in all, so the threads that answer requests are never all waiting on
// providers.
//
// The lowest layers that reach a provider (providers/outbound.cpp, the Google client, SMTP)
// open an OutsideCall around each call; Service::handle puts the Hold of the request it runs on
// its thread. Code that runs outside a request (no Hold) is not affected.
//
// A route that writes after a call does so in the new transaction: what it read before the
// call may have changed or gone meanwhile, so it reads the rows it writes again.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace lk::web {

// How many outside calls requests may wait on at once: `per_account` for one account, `shared`
// for all accounts together, and beyond `shared` up to `first_calls` more, each the only call of
// an account that had none under way. So accounts with slow providers can fill the shared part,
// and an account with no call of its own still gets one (while fewer than `first_calls` other
// accounts are in the same case).
class OutsideCalls {
public:
    OutsideCalls(size_t per_account, size_t shared, size_t first_calls = 0)
        : per_account_(per_account), shared_(shared), first_calls_(first_calls) {}
    enum class Begun { yes, account_busy, service_busy };
    // `account_busy` when the account has as many calls out as it may, `service_busy` when the
    // calls of all accounts leave it none.
    Begun try_begin(int64_t account);
    void end(int64_t account);

private:
    std::mutex mutex_;
    std::map<int64_t, size_t> running_;
    size_t per_account_;
    size_t shared_;
    size_t first_calls_;
    size_t in_all_ = 0;
};

// What the request on this thread holds, let go of for an outside call.
class Hold {
public:
    virtual ~Hold() = default;
    // Commits what the request wrote so far and lets go of its connection.
    virtual void release() = 0;
    // Takes a connection again (and begins a new transaction on the writer).
    virtual void reacquire() = 0;
    // The signed-in account (0 before sign-in, e.g. a password reset request).
    virtual int64_t account() const = 0;
    virtual OutsideCalls& calls() = 0;
};

// Makes `hold` the current request's for as long as it lives.
class HoldScope {
public:
    explicit HoldScope(Hold& hold);
    ~HoldScope();
    HoldScope(const HoldScope&) = delete;
    HoldScope& operator=(const HoldScope&) = delete;

private:
    Hold* previous_;
};

// Around one call to a provider. Refuses with 429 when the account has too many calls out
// already; lets go of the request's connection until it ends.
class OutsideCall {
public:
    OutsideCall();
    ~OutsideCall();
    OutsideCall(const OutsideCall&) = delete;
    OutsideCall& operator=(const OutsideCall&) = delete;

private:
    Hold* hold_ = nullptr;
    int64_t account_ = 0;
};

// Calls one account may have out at once, all accounts together, and the first calls of accounts
// with none under way beyond those (the server answers with at least 16 threads, so at most 12
// wait on providers and others are always left for /health and the other accounts).
inline constexpr size_t kOutsideCallsPerAccount = 4;
inline constexpr size_t kOutsideCallsShared = 8;
inline constexpr size_t kOutsideFirstCalls = 4;

}  // namespace lk::web
