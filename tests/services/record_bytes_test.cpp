#include "services/record_bytes.hpp"

#include <string>

#include <gtest/gtest.h>

#include "db/engine_runs.hpp"
#include "services/lru_cache.hpp"

namespace quorvelin::services {
namespace {

// Longer than any text kept inside the string itself.
const std::string long_text(200, 'x');

// The texts of a stored run that may be absent: a cache that skipped them would hold more than
// its bound says.
TEST(RecordBytes, AnOptionalTextCountsItsHeapWhenPresentAndNothingWhenAbsent) {
  struct Case {
    const char* name;
    std::optional<std::string> db::EngineRunRow::*member;
  };
  const Case cases[] = {{"period_id", &db::EngineRunRow::period_id},
                        {"cost_period_id", &db::EngineRunRow::cost_period_id},
                        {"calendar_context", &db::EngineRunRow::calendar_context}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db::EngineRunRow without;
    db::EngineRunRow with;
    with.*c.member = long_text;
    const std::size_t text_heap = (with.*c.member)->capacity() + 1;
    EXPECT_EQ(entry_bytes(with) - entry_bytes(without), text_heap);

    LruCache<db::EngineRunRow> cache(1 << 20);
    cache.keep<db::EngineRunRow>("without", "p", std::make_shared<const db::EngineRunRow>(without),
                                 cache.drops());
    const std::size_t held_without = cache.held_bytes();
    cache.keep<db::EngineRunRow>("with", "p", std::make_shared<const db::EngineRunRow>(with),
                                 cache.drops());
    EXPECT_EQ(cache.held_bytes() - held_without, held_without + text_heap);
  }
}

}  // namespace
}  // namespace quorvelin::services
