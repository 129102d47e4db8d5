#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/status.hpp"

namespace korvalen::app {
namespace {

constexpr const char* kSite = "https://varozur.example";

TEST(Status, FirstStatusBeforeAnyThreadPassIsAllNullsAndDefaults) {
  ClientData fresh;
  EXPECT_EQ(write_client_status(build_client_status(fresh, kSite)),
            R"({"accountName":null,"accountAvatar":null,"runningGame":null,"pluginMismatch":false,)"
            R"("currentJob":null,"live":null,"summary":null,"siteUrl":"https://varozur.example",)"
            R"("queued":0,"lastError":null,"updateVersion":null,"installs":[],)"
            R"("discordPresence":true,"truckersmpProtection":true})");
}

ClientData full_data() {
  ClientData data;
  data.persisted.account = Account{"secret-token", "Élodie \"Routière\"", std::nullopt};
  data.persisted.queue.push_back(Cancelled{"job-1", "2026-03-05T18:04:09.123Z", std::nullopt});
  data.persisted.queue.push_back(Cancelled{"job-2", "2026-03-05T18:05:09.123Z", 500});
  data.persisted.active_job = ActiveJob{.client_job_id = "job-3",
                                        .fingerprint = "f",
                                        .cargo = "Pommes",
                                        .city_src = "Lyon",
                                        .city_dst = "Brno",
                                        .planned_distance_km = 4294967295u,
                                        .income = 18446744073709551615ull};
  data.persisted.discord_presence_off = true;
  data.live = LiveTelemetry{std::numeric_limits<float>::quiet_NaN(), 88.0f, 400.5f, 12.25f, 0.125f};
  data.summary = Summary{12,
                         std::numeric_limits<double>::infinity(),
                         std::nullopt,
                         {RecentJob{"Pommes", "Lyon", "Brno", "DELIVERED", 812.5},
                          RecentJob{"Bois", "Metz", "Nancy", "IN_PROGRESS", std::nullopt}}};
  data.last_error = "Serveur injoignable : délai";
  data.pending_update = PendingUpdate{.version = "0.2.0"};
  data.installs = {InstallStatus{"C:\\Jeux\\ETS2", Game::Ets2, true, false},
                   InstallStatus{"D:\\ATS", Game::Ats, false, true}};
  data.plugin_mismatch = true;
  return data;
}

TEST(Status, EveryKeyInOrderWithNonFiniteFloatsWrittenNull) {
  // No running game while a job is still tracked from the state file; an account without avatar.
  EXPECT_EQ(
      write_client_status(build_client_status(full_data(), kSite)),
      R"({"accountName":"Élodie \"Routière\"","accountAvatar":null,"runningGame":null,)"
      R"("pluginMismatch":true,"currentJob":{"cargo":"Pommes","from":"Lyon","to":"Brno",)"
      R"("plannedDistanceKm":4294967295,"income":18446744073709551615},)"
      R"("live":{"speedKmh":null,"fuelL":88.0,"fuelCapacityL":400.5,"remainingKm":12.25,)"
      R"("cargoDamage":0.125},)"
      R"("summary":{"deliveries":12,"distanceKm":null,"vtcName":null,"recent":[)"
      R"({"cargoName":"Pommes","sourceCity":"Lyon","destinationCity":"Brno",)"
      R"("status":"DELIVERED","distanceKm":812.5},)"
      R"({"cargoName":"Bois","sourceCity":"Metz","destinationCity":"Nancy",)"
      R"("status":"IN_PROGRESS","distanceKm":null}]},)"
      R"("siteUrl":"https://varozur.example","queued":2,"lastError":"Serveur injoignable : délai",)"
      R"("updateVersion":"0.2.0","installs":[)"
      R"({"game":"ETS2","path":"C:\\Jeux\\ETS2","pluginInstalled":true,"pluginOutdated":false},)"
      R"({"game":"ATS","path":"D:\\ATS","pluginInstalled":false,"pluginOutdated":true}],)"
      R"("discordPresence":false,"truckersmpProtection":true})");
}

TEST(Status, RunningGameAvatarAndVtcNameWhenPresent) {
  ClientData data = full_data();
  data.running_game = Game::Ats;
  data.persisted.account->avatar_url = "https://cdn.example/a.png";
  data.summary->vtc_name = "Korvalen VTC";
  data.persisted.truckersmp_protection_off = true;
  auto text = write_client_status(build_client_status(data, kSite));
  EXPECT_NE(text.find(R"("accountAvatar":"https://cdn.example/a.png","runningGame":"ATS",)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("vtcName":"Korvalen VTC")"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("truckersmpProtection":false})"));
}

TEST(Status, TheSnapshotOwnsItsValues) {
  ClientData data = full_data();
  ClientStatus status = build_client_status(data, kSite);
  auto before = write_client_status(status);
  data.persisted.account.reset();
  data.installs.clear();
  data.summary->recent.clear();
  data.persisted.queue.clear();
  EXPECT_EQ(write_client_status(status), before);
}

}  // namespace
}  // namespace korvalen::app
