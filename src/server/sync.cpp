// The sync thread's start-up check and tick. The lock is taken only to copy and to apply
// results, never across a request, so the telemetry thread can keep appending events while one
// is under way; only this thread removes events, and only from the front, so the front is the
// event it sent.
#include "server/sync.hpp"

#include <fmt/format.h>

namespace korvalen::server {
namespace {

bool summary_due(const SyncMemory& memory, std::chrono::steady_clock::time_point now) {
  // More than 300 s: exactly 300 s is not enough.
  return !memory.last_summary || now - *memory.last_summary > kSummaryEvery;
}

void refresh_summary(ClientState& state, SyncMemory& memory, const Tracker& tracker,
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
    } else if (fetched) {
      data->summary = std::move(*fetched);
    }
  }
  memory.last_summary = clock.monotonic_now();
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
  auto& account = data->persisted.account;
  if (!account || (account->name == me->name && account->avatar_url == me->avatar_url)) return;
  account->name = std::move(me->name);
  account->avatar_url = std::move(me->avatar_url);
  data.save();
}

TickEnd sync_tick(ClientState& state, SyncMemory& memory, const Tracker& tracker,
                  platform::Clock& clock) {
  bool signed_in = state.lock()->persisted.account.has_value();
  if (!signed_in) {
    memory.last_summary.reset();
  } else if (summary_due(memory, clock.monotonic_now())) {
    refresh_summary(state, memory, tracker, clock);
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
    remove_sent();
    data->last_error.reset();
  } else if (std::holds_alternative<Unauthorized>(sent.error())) {
    data->persisted.account.reset();
    data->last_error = "Session expirée, reconnectez-vous.";
  } else if (auto* rejected = std::get_if<Rejected>(&sent.error())) {
    remove_sent();
    data->last_error = fmt::format("Événement refusé par le serveur : {}", rejected->text);
  } else {
    data->last_error =
        fmt::format("Serveur injoignable : {}", std::get<Unavailable>(sent.error()).text);
    return TickEnd::ServerUnavailable;  // nothing changed that the file keeps
  }
  data.save();
  return TickEnd::Done;
}

void sync_cycle(ClientState& state, SyncMemory& memory, const Tracker& tracker,
                platform::Clock& clock) {
  clock.sleep(kSyncTick);
  if (sync_tick(state, memory, tracker, clock) == TickEnd::ServerUnavailable)
    clock.sleep(kUnavailablePause);
}

void sync_thread(std::shared_ptr<ClientState> state, Services services) {
  Tracker tracker = tracker_of(services);
  startup_account_check(*state, tracker);
  SyncMemory memory;
  for (;;) sync_cycle(*state, memory, tracker, *services.clock);
}

}  // namespace korvalen::server
