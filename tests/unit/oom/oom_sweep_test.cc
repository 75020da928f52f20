// Out of memory at every allocation of one table dump in turn: the dump of
// a table runs in a child process whose n-th allocation fails (and every
// later one), for n = 0, 1, 2, ... until a run makes no failing
// allocation. Every run must end with "Out of memory" and status 4, or with
// the message the failing step is specified to give; never with a crash, a
// sanitizer report (a leak included), or a dump cut short under status 0.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "../dump/dump_fixture.h"
#include "../dump/server_run.h"
#include "dump_errors.h"
#include "dump_phase.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "session.h"
#include "dump_table.h"
#include "vq_sys.h"

// The program's C++ allocations go through the same failure countdown as
// the system layer's (vq_set_alloc_fail_countdown), so that the sweep
// reaches every one of them. A failure calls the new handler the run
// installs, as the standard allocation does.
void *operator new(std::size_t size) {
  for (;;) {
    if (void *p = vq_malloc(size ? size : 1, MYF(0))) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  return vq_malloc(size ? size : 1, MYF(0));
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  return vq_malloc(size ? size : 1, MYF(0));
}
void operator delete(void *p) noexcept { vq_free(p); }
void operator delete[](void *p) noexcept { vq_free(p); }
void operator delete(void *p, std::size_t) noexcept { vq_free(p); }
void operator delete[](void *p, std::size_t) noexcept { vq_free(p); }

namespace {

// A table with a generated column, text that needs escaping, binary bytes,
// NULLs and enough rows for several extended INSERT statements.
std::string catalog() {
  std::string rows;
  for (int i = 1; i <= 40; i++) {
    if (i > 1) rows += ",";
    rows += "[" + std::to_string(i) + ", \"it's row " + std::to_string(i) +
            "\", {\"hex\": \"00ff27\"}, " + (i % 3 ? "1.5" : "null") + ", 0]";
  }
  return R"json({"databases": [{"name": "shop", "tables": [
    {"name": "t",
     "columns": [
       {"name": "id", "type": "int(11)", "null": false, "key": "PRI"},
       {"name": "name", "type": "varchar(32)"},
       {"name": "data", "type": "blob"},
       {"name": "price", "type": "double"},
       {"name": "total", "type": "int(11)", "extra": "STORED GENERATED"}],
     "keys": [{"name": "PRIMARY", "columns": ["id"], "unique": true}],
     "rows": [)json" +
         rows + "]}]}]}";
}

// A child that made no failing allocation exits with this status (or, when
// some error was reported all the same, with kUnexpected).
constexpr int kRanClean = 100;
constexpr int kUnexpected = 101;
constexpr int kNoConnection = 102;

struct child_end {
  bool signaled = false;
  int status = -1;  // exit status, or the signal
  std::string out, err;
};

class OutOfMemorySweep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = start_suite_server(catalog()); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(nullptr, server_) << "test server did not start";
    char tmpl[] = "/tmp/nuvra_oom_sweepXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Dumps table t of shop in a child whose allocation number n fails (n < 0:
  // none), with the settings set() chooses.
  child_end run_child(long n, const std::function<void(dump_settings &)> &set) {
    const std::string out_path = dir_ + "/out", err_path = dir_ + "/err";
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(kNoConnection);
      dump_settings s;
      s.opt_port = server_->port();
      set(s);
      dump_run run(s);
      start_dump_run(run);
      if (connect_to_db(run, "127.0.0.1", "root", "") || nuvra_select_db(run.nuvra, "shop"))
        _exit(kNoConnection);
      DUMP_FILE *out = dump_file_open(out_path.c_str());
      if (!out) _exit(kNoConnection);
      run.md_result_file = out;
      vq_set_alloc_fail_countdown(n);
      dump_table(run, "t", "shop");
      void *probe = vq_malloc(1, MYF(0));
      vq_set_alloc_fail_countdown(-1);
      dump_file_close(out);
      if (probe) {
        vq_free(probe);
        exit(run.first_error ? kUnexpected : kRanClean);
      }
      exit(run.first_error);
    }
    child_end end;
    int wstatus = 0;
    EXPECT_EQ(pid, waitpid(pid, &wstatus, 0));
    end.signaled = WIFSIGNALED(wstatus);
    end.status = end.signaled ? WTERMSIG(wstatus) : WEXITSTATUS(wstatus);
    end.out = read_file(out_path);
    end.err = read_file(err_path);
    return end;
  }

  // Sweeps every allocation of the dump; returns how many failed in turn.
  long sweep(const std::function<void(dump_settings &)> &set) {
    const child_end reference = run_child(-1, set);
    EXPECT_EQ(kRanClean, reference.status) << reference.err;
    EXPECT_FALSE(reference.out.empty());
    constexpr long kMaxAllocations = 20000;
    for (long n = 0; n < kMaxAllocations; n++) {
      const child_end end = run_child(n, set);
      if (!end.signaled && end.status == kRanClean) {
        EXPECT_EQ(reference.out, end.out) << "clean run at " << n;
        return n;
      }
      check_end(n, end, reference);
      if (HasFailure()) return n;
    }
    ADD_FAILURE() << "the dump never ran clean";
    return kMaxAllocations;
  }

  static bool has(const std::string &text, const char *what) {
    return text.find(what) != std::string::npos;
  }

  // How a run whose allocation n failed may end.
  static void check_end(long n, const child_end &end, const child_end &reference) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " failed; stderr: " + end.err);
    ASSERT_FALSE(end.signaled) << "killed by signal " << end.status;
    ASSERT_FALSE(has(end.err, "Sanitizer") || has(end.err, "runtime error"));
    switch (end.status) {
      case 4:
        EXPECT_TRUE(has(end.err, "nuvradump: Out of memory"));
        break;
      case 2:
        // A growable string, a literal buffer, a result the library could
        // not make (2008), or an unbuffered result, which the library
        // returns as none without recording why.
        EXPECT_TRUE(has(end.err, "Couldn't perform DYNAMIC_STRING operation") ||
                    has(end.err, "Couldn't allocate memory") ||
                    has(end.err, "Nuvra client ran out of memory") ||
                    has(end.err, "when retrieving data from server"));
        break;
      case 3:  // the library's row buffer in the middle of the rows
        EXPECT_TRUE(has(end.err, "Nuvra client ran out of memory"));
        break;
      case 0:  // only a step specified to go on may have failed
        if (end.out != reference.out) {
          EXPECT_TRUE(has(end.err, "Error: Not enough memory to store ORDER BY clause"))
              << "a dump cut short ended with status 0";
        }
        break;
      default:
        ADD_FAILURE() << "exit status " << end.status;
    }
  }

  static TestServer *server_;
  std::string dir_;
};

TestServer *OutOfMemorySweep::server_ = nullptr;

TEST_F(OutOfMemorySweep, ShowCreatePathAndExtendedInserts) {
  EXPECT_GT(sweep([](dump_settings &) {}), 20);
}

TEST_F(OutOfMemorySweep, ColumnListingPathAndXmlRows) {
  EXPECT_GT(sweep([](dump_settings &s) {
              s.opt_xml = true;
              s.opt_extended_insert = false;
              s.opt_comments = true;
            }),
            20);
}

TEST_F(OutOfMemorySweep, SortedOneRowInsertsFromAStoredResult) {
  EXPECT_GT(sweep([](dump_settings &s) {
              s.opt_extended_insert = false;
              s.opt_complete_insert = true;
              s.opt_order_by_primary = true;
              s.opt_quick = false;
              s.opt_hex_blob = true;
            }),
            20);
}

}  // namespace
