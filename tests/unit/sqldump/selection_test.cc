// The name tests of the database walk: the special tables of the "nuvra"
// database and the ignore list.

#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "../dump/test_run.h"
#include "dump_settings.h"
#include "m_ctype.h"
#include "database_walk.h"
#include "special_tables.h"
#include "table_filter.h"

namespace {

// Both names must match as a whole and without regard to case: general_log2 and nuvra2 fail on one
// extra character, and a log table's name in another database does not count.
TEST(SpecialTables, LogAndReplicationMetadataTablesOfTheNuvraDatabase) {
  dump_settings opt;
  // Set before the calls because the settings carry the character set for comparing names.
  opt.charset_info = &vq_charset_latin1;
  struct {
    const char *db, *table;
    bool log, metadata;
  } cases[] = {
      {"nuvra", "general_log", true, false},
      {"NUVRA", "Slow_Log", true, false},
      {"nuvra", "slave_master_info", false, true},
      {"Nuvra", "SLAVE_RELAY_LOG_INFO", false, true},
      {"nuvra", "gtid_executed", false, true},
      {"nuvra", "user", false, false},
      {"nuvra", "general_log2", false, false},
      {"shop", "general_log", false, false},
      {"shop", "gtid_executed", false, false},
      {"nuvra2", "slow_log", false, false},
  };
  // Running both predicates on each pair also shows that the two groups do not overlap.
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.db) + "." + c.table);
    EXPECT_EQ(c.log, general_log_or_slow_log_tables(opt, c.db, c.table));
    EXPECT_EQ(c.metadata, replication_metadata_tables(opt, c.db, c.table));
  }
}

TEST(IgnoreList, KeysCompareWithoutRegardToCaseAndWhole) {
  TestRun t;
  HASH &h = t.settings.ignore_table;
  h = HASH{};
  // The hash's character set is what makes its keys ignore case.
  ASSERT_FALSE(vq_hash_init(&h, &vq_charset_latin1, 16, nullptr));
  ASSERT_FALSE(vq_hash_insert(&h, "DB1.T1"));
  ASSERT_FALSE(vq_hash_insert(&h, "nuvra.apply_status"));
  // Keys have the form database.table. The result is inverted against the list: a key that is
  // found means the table is left out.
  auto included = [&](const std::string &key) {
    return include_table(t.run, key.data(), key.size());
  };
  EXPECT_FALSE(included("db1.t1"));
  EXPECT_FALSE(included("Nuvra.Apply_Status"));
  // A longer name and a shorter one that share the listed key's beginning must both stay included.
  EXPECT_TRUE(included("db1.t10"));
  EXPECT_TRUE(included("db1.t"));
  EXPECT_TRUE(included("db2.t1"));
  vq_hash_free(&h);
}

}  // namespace
