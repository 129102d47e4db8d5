// The sync thread's start-up check and tick. The lock is taken only to copy and to apply
// results, never across a request, so the telemetry thread can keep appending events while one
// is under way; only this thread removes events, and only from the front, so the front is the
// event it sent.
#include "server/sync.hpp"

namespace korvalen::server {
namespace {

// An answer belongs to the account whose token was sent: a sign-out, or a sign-out and a new
// sign-in, while the request was out makes it nobody's business now.
bool still_signed_in_with(const ClientData& data, const std::string& token) {
  return data.persisted.account && data.persisted.account->token == token;
}

bool summary_due(const SyncLoop& loop, std::chrono::steady_clock::time_point now) {
  // More than 300 s: exactly 300 s is not enough.
  return !loop.last_summary || now - *loop.last_summary > kSummaryEvery;
}

void refresh_summary(ClientState& state, SyncLoop& loop, const Tracker& tracker,
                     platform::Clock& clock) {
  std::optional<std::string> token;
  {
    auto data = state.lock();
    if (data->persisted.account) token = data->persisted.account->token;
  }
  if (token) {
    auto fetched = fetch_summary(tracker, *token);
    auto data = state.lock();
    if (!data->persisted.account) {
      data->summary.reset();  // signed out meanwhile: the answer belongs to nobody now
    } else if (!still_signed_in_with(*data, *token)) {
      // Another account signed in meanwhile: the old one's summary is not shown under it, and
      // the new account's own is asked for at the next tick rather than 300 s later.
      loop.last_summary.reset();
      return;
    } else if (fetched) {
      data->summary = std::move(*fetched);
    }
  }
  loop.last_summary = clock.monotonic_now();
}

}  // namespace

void startup_account_check(ClientState& state, const Tracker& tracker) {
  std::string token;
  {
    auto data = state.lock();
    if (!data->persisted.account) return;
    token = data->persisted.account->token;
  }
  auto me = fetch_me(tracker, token);
  if (!me) return;
  auto data = state.lock();
  if (!still_signed_in_with(*data, token)) return;
  auto& account = data->persisted.account;
  if (account->name == me->name && account->avatar_url == me->avatar_url) return;
  account->name = std::move(me->name);
  account->avatar_url = std::move(me->avatar_url);
  data.save();
}

TickEnd sync_tick(ClientState& state, SyncLoop& loop, const Tracker& tracker,
                  platform::Clock& clock) {
  bool signed_in = false;
  {
    auto data = state.lock();
    // An account whose token the system could not open at start (a log-on still loading the
    // user's profile) signs in once it opens; its events wait in the queue meanwhile.
    data.reopen_sealed_account();
    signed_in = data->persisted.account.has_value();
  }
  if (!signed_in) {
    loop.last_summary.reset();
  } else if (summary_due(loop, clock.monotonic_now())) {
    refresh_summary(state, loop, tracker, clock);
  }

  ClientEvent event;
  std::string token;
  {
    auto data = state.lock();
    if (data->persisted.queue.empty() || !data->persisted.account) return TickEnd::Done;
    event = data->persisted.queue.front();
    token = data->persisted.account->token;
  }
  auto sent = post_event(tracker, token, event);

  auto data = state.lock();
  auto& queue = data->persisted.queue;
  // No comparison with the copy: an event whose float is NaN never equals itself, and would be
  // sent again every second while every later event waited behind it.
  auto remove_sent = [&] {
    if (!queue.empty()) queue.pop_front();
  };
  if (sent) {
    // Delivered, whoever is signed in now: sending it again would count it twice.
    remove_sent();
    data->last_error.reset();
  } else if (!still_signed_in_with(*data, token)) {
    // A failure meant for a token that is gone neither signs out the account now signed in nor
    // drops the event: the next tick sends it again with the token of the moment.
    return TickEnd::Done;
  } else {
    data->last_error = user_text(sent.error(), "Événement refusé par le serveur : ");
    if (std::holds_alternative<Unauthorized>(sent.error())) {
      data->persisted.account.reset();
    } else if (std::holds_alternative<Rejected>(sent.error())) {
      remove_sent();
    } else {
      return TickEnd::ServerUnavailable;  // nothing changed that the file keeps
    }
  }
  data.save();
  return TickEnd::Done;
}

void sync_cycle(ClientState& state, SyncLoop& loop, const Tracker& tracker,
                platform::Clock& clock) {
  clock.sleep(kSyncTick);
  if (sync_tick(state, loop, tracker, clock) == TickEnd::ServerUnavailable)
    clock.sleep(kUnavailablePause);
}

void sync_thread(std::shared_ptr<ClientState> state, Services services) {
  Tracker tracker = tracker_of(services);
  startup_account_check(*state, tracker);
  SyncLoop loop;
  for (;;) sync_cycle(*state, loop, tracker, *services.clock);
}

}  // namespace korvalen::server
