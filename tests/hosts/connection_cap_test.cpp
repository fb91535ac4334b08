/*
 * Checks how ConnectionCap decides who keeps a place when the number of open connections reaches
 * its limit. Each admit() takes a place and each closed() gives one back; connections that wait
 * are also registered as idle or as sending a header, which makes them candidates for cutting. A
 * fake connection stands in for a real one and gives up its place from within cut(), so admit()
 * can succeed at the cap.
 */
#include "hosts/browser/connection_site.hpp"

#include <gtest/gtest.h>

namespace quorvelin::hosts::browser {
namespace {

// A connection that only records being cut, as a real one would: leaving the waiting lists and
// the count.
struct FakeConnection final : Cuttable {
  // Not owned, and must be set before the connection is registered, since cut() uses it.
  ConnectionCap* cap = nullptr;
  ConnectionCap::Place place;
  bool was_cut = false;
  void cut() override {
    was_cut = true;
    // Leaves the waiting list before giving up the count, so the cap no longer refers to a
    // connection that has closed.
    cap->busy(place);
    cap->closed();
  }
};

enum class State { idle, sending_header, busy };

TEST(connection_cap, cuts_the_longest_idle_then_the_longest_sending_its_header) {
  struct Case {
    const char* name;
    std::vector<State> open;  // in the order they began to wait
    int cut;                  // index of the one cut for a new connection; -1 for none
  };
  using enum State;
  const Case cases[] = {
      {"below the cap", {idle, idle}, -1},
      {"oldest idle", {busy, idle, idle}, 1},
      {"idle before an older header", {sending_header, idle, sending_header}, 1},
      {"oldest header when none is idle", {busy, sending_header, sending_header}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionCap cap(3);
    // Sized up front because the cap is handed references to the elements, which must not move
    // afterwards.
    std::vector<FakeConnection> connections(c.open.size());
    for (std::size_t at = 0; at < c.open.size(); ++at) {
      auto& connection = connections[at];
      connection.cap = &cap;
      ASSERT_TRUE(cap.admit());
      if (c.open[at] == idle) cap.idle(connection, connection.place);
      // A busy connection is registered in neither list, so it counts towards the cap but cannot
      // be cut.
      if (c.open[at] == sending_header) cap.sending_header(connection, connection.place);
    }
    // With three open, this fourth admission succeeds only because one was cut. In the first case
    // two are open, so the third fits as it is.
    EXPECT_TRUE(cap.admit());
    for (std::size_t at = 0; at < connections.size(); ++at) {
      EXPECT_EQ(connections[at].was_cut, static_cast<int>(at) == c.cut) << at;
    }
  }
}

TEST(connection_cap, turns_a_connection_away_when_every_open_one_is_busy) {
  ConnectionCap cap(2);
  ASSERT_TRUE(cap.admit());
  ASSERT_TRUE(cap.admit());
  // The refused connection must not be counted: after one closes, the count goes from 2 to 1 and
  // the next admission fits.
  EXPECT_FALSE(cap.admit());
  cap.closed();
  EXPECT_TRUE(cap.admit());
}

TEST(connection_cap, a_burst_ends_once_its_connections_fall_to_a_quarter) {
  struct Case {
    const char* name;
    std::size_t peak;
    std::size_t ended_at;  // open connections left when closed() says so; 0 for never
  };
  const Case cases[] = {
      {"a burst", 1024, 256},
      {"too few to be one", 1023, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Far above either peak, so no admission is limited by the cap.
    ConnectionCap cap(1 << 20);
    for (std::size_t at = 0; at < c.peak; ++at) ASSERT_TRUE(cap.admit());
    std::size_t ended_at = 0;
    for (std::size_t open = c.peak; open > 0; --open) {
      if (cap.closed()) {
        EXPECT_EQ(ended_at, 0u) << "ended twice";
        // `open` is the count before this close. For a peak of 1024, the close at 257 leaves 256,
        // a quarter of the peak.
        ended_at = open - 1;
      }
    }
    EXPECT_EQ(ended_at, c.ended_at);
  }
}

TEST(connection_cap, keeps_room_below_the_file_limit) {
  // The room kept back is 256 of 1024 but 512 of 20,000, so it is neither a fixed number nor a
  // fixed share.
  EXPECT_EQ(connection_cap_below(1024), 768u);
  EXPECT_EQ(connection_cap_below(20'000), 19'488u);
  EXPECT_LT(connection_cap_below(64), 64u);
}

}  // namespace
}  // namespace quorvelin::hosts::browser
