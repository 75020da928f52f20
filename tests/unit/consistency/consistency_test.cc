// The consistency and replication steps on their own: the commands each
// step sends, in order, and where a refused command stops the step, so
// that a lock is never taken after a refused flush nor a snapshot started
// at a weaker isolation level (which a dump that goes on under --force
// would never show).

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../dump/server_run.h"
#include "consistency.h"
#include "dump_run.h"
#include "dump_settings.h"

namespace {

// Runs single steps of the dump against two test servers, one that accepts the commands and one
// that refuses chosen ones, and compares return codes and logged commands with a table of cases.
// For each case, Check builds fresh settings and a fresh connection, runs the steps on that one
// run and reads the server's log from the point where the connection was ready. The servers live
// for the whole suite and are shared by the cases, so only that log offset keeps one case's
// commands out of the next.
const char kServer[] = R"json({
 "variables": {"gtid_mode": "ON"},
 "gtid_executed": "3e11fa47-71ca-11e1-9e33-c80aa9429562:1-5",
 "master_status": {"File": "binlog.000007", "Position": 154},
 "slave_status": [{"Master_Host": "source", "Master_Port": 3306,
                   "Relay_Master_Log_File": "binlog.000003",
                   "Slave_SQL_Running": "Yes", "Slave_IO_Running": "Yes",
                   "Exec_Master_Log_Pos": 120}],
 "databases": [{"name": "c"}]})json";

// Every first command of a step refused.
const char kRefusing[] = R"json({
 "errors": [
  {"match": "^FLUSH TABLES$", "errno": 1227, "sqlstate": "42000", "message": "denied"},
  {"match": "^SET SESSION TRANSACTION", "errno": 1227, "sqlstate": "42000", "message": "denied"},
  {"match": "^SHOW SLAVE STATUS", "errno": 1227, "sqlstate": "42000", "message": "denied"},
  {"match": "^SHOW MASTER STATUS", "errno": 1227, "sqlstate": "42000", "message": "denied"},
  {"match": "^\\[COM_REFRESH\\] 2$", "errno": 1227, "sqlstate": "42000", "message": "denied"}],
 "databases": [{"name": "c"}]})json";

using step_fn = int (*)(dump_run &);

// Fits get_bin_log_name to step_fn by binding its output to the buffer inside the run.
int bin_log_name(dump_run &run) {
  return get_bin_log_name(run, run.bin_log_name, sizeof(run.bin_log_name));
}
// The name is a literal equal to the File in kServer's master_status, so the expected PURGE text
// does not depend on what an earlier step stored in the run.
int purge_to_7(dump_run &run) { return purge_bin_logs_to(run, "binlog.000007"); }

// One row of a table. The steps share one run, so state left by the first reaches the second. A
// nonzero result does not stop the later steps, so results needs one entry for each step.
struct StepCase {
  const char *what;
  void (*set)(dump_settings &);
  std::vector<step_fn> steps;  // run in order; each result is checked
  std::vector<int> results;
  // Compared as a whole list: an extra or reordered command fails like a missing one, and an empty
  // list demands that nothing is sent.
  std::vector<std::string> commands;
};

// Check calls set unconditionally, so a row that keeps the defaults still needs a function here.
void no_change(dump_settings &) {}

class ConsistencyStepsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = start_suite_server(kServer);
    refusing_ = start_suite_server(kRefusing);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete refusing_;
    server_ = refusing_ = nullptr;
  }
  // start_suite_server gives null on failure. A fatal failure in SetUp keeps GoogleTest from
  // running the test body, which would dereference the pointer.
  void SetUp() override {
    ASSERT_NE(nullptr, server_) << "test server did not start";
    ASSERT_NE(nullptr, refusing_) << "test server did not start";
  }

  // Runs one row. A failed ASSERT returns from Check only, so the caller's loop goes on with the
  // next row.
  static void Check(TestServer &server, const StepCase &c) {
    SCOPED_TRACE(c.what);
    dump_settings s;
    s.opt_force = true;  // a refused command is reported and the step returns
    c.set(s);
    // The run takes its settings by value, so every change to s has to come before this line.
    ServerRun r(server, s, "c");
    ASSERT_TRUE(r.connected());
    // Begun only after the connection is checked: returning with a capture open would make the
    // next row's CaptureStderr abort, as GoogleTest allows one at a time.
    testing::internal::CaptureStderr();
    std::vector<int> results;
    for (step_fn step : c.steps) results.push_back(step(r.run()));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.results, results);
    EXPECT_EQ(c.commands, r.commands());
  }

  static TestServer *server_;
  static TestServer *refusing_;
};

TestServer *ConsistencyStepsTest::server_ = nullptr;
TestServer *ConsistencyStepsTest::refusing_ = nullptr;

// The two replica rows belong together: do_start_slave_sql sends START SLAVE after
// do_stop_slave_sql on the same run, but nothing on a fresh one.
TEST_F(ConsistencyStepsTest, EachStepSendsItsCommandsInOrder) {
  const StepCase cases[] = {
      {"global read lock", no_change, {do_flush_tables_read_lock}, {0},
       {"FLUSH TABLES", "FLUSH TABLES WITH READ LOCK"}},
      {"global read lock for --master-data: the flush is not written to the binary log",
       [](dump_settings &s) { s.opt_master_data = 2; }, {do_flush_tables_read_lock}, {0},
       {"FLUSH /*!40101 LOCAL */ TABLES", "FLUSH TABLES WITH READ LOCK"}},
      {"global read lock for --jobs", [](dump_settings &s) { s.opt_jobs = 2; },
       {do_flush_tables_read_lock}, {0},
       {"FLUSH /*!40101 LOCAL */ TABLES", "FLUSH TABLES WITH READ LOCK"}},
      {"log flush", no_change, {do_flush_logs}, {0}, {"[COM_REFRESH] 2"}},
      {"snapshot: the isolation level before the transaction", no_change, {start_transaction},
       {0},
       {"SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ",
        "START TRANSACTION /*!40100 WITH CONSISTENT SNAPSHOT */"}},
      {"binary log name, then the purge up to it", no_change, {bin_log_name, purge_to_7},
       {0, 0}, {"SHOW MASTER STATUS", "PURGE BINARY LOGS TO 'binlog.000007'"}},
      {"replica paused and resumed", no_change, {do_stop_slave_sql, do_start_slave_sql},
       {0, 0},
       {"SHOW SLAVE STATUS", "STOP SLAVE SQL_THREAD", "SHOW SLAVE STATUS", "START SLAVE"}},
      {"a replica the dump did not pause is not resumed", no_change, {do_start_slave_sql}, {0},
       {}},
      {"coordinates, then the lock released", [](dump_settings &s) { s.opt_master_data = 2; },
       {do_show_master_status, do_unlock_tables}, {0, 0},
       {"SHOW MASTER STATUS", "UNLOCK TABLES"}},
      {"GTID state", no_change, {process_set_gtid_purged}, {0},
       {"SHOW VARIABLES LIKE 'gtid\\_mode'", "SELECT @@GLOBAL.GTID_EXECUTED"}},
  };
  for (const StepCase &c : cases) Check(*server_, c);
}

// The pattern for FLUSH TABLES in kRefusing ends in $, so FLUSH TABLES WITH READ LOCK would be
// accepted. A step that wrongly went on would therefore show up as a second logged command.
TEST_F(ConsistencyStepsTest, ARefusedCommandEndsItsStep) {
  const StepCase cases[] = {
      {"no read lock after a refused flush", no_change, {do_flush_tables_read_lock}, {1},
       {"FLUSH TABLES"}},
      {"no snapshot at another isolation level", no_change, {start_transaction}, {1},
       {"SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ"}},
      {"no STOP SLAVE without the replica's state", no_change, {do_stop_slave_sql}, {1},
       {"SHOW SLAVE STATUS"}},
      {"no log name, so nothing to purge up to", no_change, {bin_log_name}, {1},
       {"SHOW MASTER STATUS"}},
      {"refused log flush", no_change, {do_flush_logs}, {1}, {"[COM_REFRESH] 2"}},
  };
  for (const StepCase &c : cases) Check(*refusing_, c);
}

}  // namespace
