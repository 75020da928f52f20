// The ordered output that keeps a --jobs dump in serial order, driven by
// hand: table segments filled and completed in any order, reports stored at
// their bytes, a decision that ends the run, a write that fails, and the due
// table that streams. Bytes that reach the output and the reports played
// back go into one log, so their relative order is checked too.
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dump_file.h"
#include "ordered_output.h"
#include "row_spool.h"

namespace {

stored_report message_at(size_t offset, const char *text) {
  stored_report r;
  r.offset = offset;
  r.text = text;
  return r;
}

stored_report decision_at(size_t offset, const char *text, int status, bool ends) {
  stored_report r = message_at(offset, text);
  r.has_decision = true;
  r.status = status;
  r.ends = ends;
  return r;
}

// What a worker puts into one table segment.
struct table_plan {
  std::string bytes;
  std::vector<stored_report> reports;
};

// One ordered output over a main stream and an output stream that both end
// in the log. The log shows a report as <text> and a decision as
// <status N> or <status N ends>; before each, the output is flushed.
class harness final : public report_player {
 public:
  // A table segment filled by the test instead of a worker thread.
  class filler final : public segment_filler {
   public:
    filler(harness &h, table_plan plan, int &waits, int &written)
        : h_(h), plan_(std::move(plan)), waits_(waits), written_(written) {}
    // The worker finishes the table.
    void finish() {
      spool();
      done_ = true;
    }
    // The worker will pause after spooling, then stream `rest` to the
    // output itself and add `late` (reports after the pause sit at the
    // size the spool had then).
    void pause_then_stream(std::string rest, std::vector<std::string> late) {
      pause_ = true;
      rest_ = std::move(rest);
      late_ = std::move(late);
    }
    bool complete() override { return done_; }
    bool wait_due() override {
      waits_++;
      if (!pause_) {
        finish();
        return true;
      }
      spool();
      return false;
    }
    void stream_rest() override {
      h_.log_at_stream = h_.log;
      h_.log += rest_;
      for (const std::string &text : late_)
        seg->reports.push_back(message_at(seg->bytes.size(), text.c_str()));
      done_ = true;
    }
    void written() override { written_++; }
    output_segment *seg = nullptr;

   private:
    void spool() {
      if (spooled_) return;
      spooled_ = true;
      ASSERT_EQ(0, seg->bytes.append(plan_.bytes.data(), plan_.bytes.size()));
      for (const stored_report &r : plan_.reports) seg->reports.push_back(r);
    }
    harness &h_;
    table_plan plan_;
    int &waits_;
    int &written_;
    bool done_ = false;
    bool pause_ = false;
    bool spooled_ = false;
    std::string rest_;
    std::vector<std::string> late_;
  };

  harness() : budget_(1 << 20, 1 << 16), output(budget_, *this) {
    main_ = dump_file_for_sink(dump_sink{to_string, &before_});
    emit_ = dump_file_for_sink(dump_sink{to_log, this});
    output.attach(main_, emit_);
  }
  ~harness() {
    output.drop();
    dump_file_close(main_);
    dump_file_close(emit_);
  }

  void write_main(const char *text) { dump_puts(main_, text); }

  // What the main stream wrote to its own sink, outside the ordered output.
  const std::string &main_outside() {
    dump_file_flush(main_);
    return before_;
  }

  // Hands a table over after the main text so far, as the run does. The
  // ordered output owns the filler and frees it once the table is out.
  filler &add_table(table_plan plan) {
    dump_file_flush(main_);
    waits.push_back(0);
    written_whole.push_back(0);
    auto f = std::make_unique<filler>(*this, std::move(plan), waits.back(), written_whole.back());
    filler &ref = *f;
    ref.seg = &output.add_filled(std::move(f));
    return ref;
  }

  // The log once what the output stream holds is passed on.
  const std::string &out() {
    output.flush();
    return log;
  }

  void message(const char *text) override {
    dump_file_flush(emit_);
    log += std::string("<") + text + ">";
  }
  void decision(int status, bool ends) override {
    dump_file_flush(emit_);
    log += "<status " + std::to_string(status) + (ends ? " ends>" : ">");
  }

  std::string log;
  std::deque<int> waits;      // per table handed over: the output waited for it
  std::deque<int> written_whole;  // per table: the output told it it was written whole
  std::string log_at_stream;  // what was out when a paused table began to stream
  bool fail_writes = false;   // the output refuses every write (EIO)
  std::string before_;       // what main wrote to its own sink

 private:
  static int to_log(void *ctx, const char *data, size_t n) {
    harness &h = *static_cast<harness *>(ctx);
    if (h.fail_writes) return EIO;
    h.log.append(data, n);
    return 0;
  }
  static int to_string(void *ctx, const char *data, size_t n) {
    static_cast<std::string *>(ctx)->append(data, n);
    return 0;
  }

  spool_budget budget_;

 public:
  ordered_output output;

 private:
  DUMP_FILE *main_ = nullptr;
  DUMP_FILE *emit_ = nullptr;
};

// Three tables between main text; the held message and the reports sit at
// the edges of their segments, the forgiven decision in the middle.
struct serial_layout {
  explicit serial_layout(harness &h) {
    h.write_main("M0;");
    tables.push_back(&h.add_table({"t0;", {decision_at(1, "", 3, false)}}));
    h.write_main("M1;");
    EXPECT_TRUE(h.output.hold("h1"));
    tables.push_back(&h.add_table({"t1;", {message_at(0, "w1 first"), message_at(3, "w1 last")}}));
    h.write_main("M2;");
    tables.push_back(&h.add_table({"t2;", {}}));
    h.write_main("M3;");
  }
  std::vector<harness::filler *> tables;
  // What is out once every table before table k is complete (k = 3: all).
  static constexpr const char *kBefore[] = {
      "M0;",
      "M0;t<status 3>0;M1;<h1>",
      "M0;t<status 3>0;M1;<h1><w1 first>t1;<w1 last>M2;",
      "M0;t<status 3>0;M1;<h1><w1 first>t1;<w1 last>M2;t2;",
  };
  static constexpr const char *kAll = "M0;t<status 3>0;M1;<h1><w1 first>t1;<w1 last>M2;t2;M3;";
};

TEST(OrderedOutput, TablesCompletedInEveryOrderComeOutInSerialOrder) {
  std::vector<int> order = {0, 1, 2};
  do {
    SCOPED_TRACE(testing::Message() << "completed in the order " << order[0] << order[1] << order[2]);
    harness h;
    serial_layout layout(h);
    EXPECT_EQ(output_outcome::written, h.output.write_due(false).what);
    EXPECT_EQ(serial_layout::kBefore[0], h.out());
    std::vector<bool> complete(3, false);
    for (int k : order) {
      layout.tables[k]->finish();
      complete[k] = true;
      EXPECT_EQ(output_outcome::written, h.output.write_due(false).what);
      size_t first_missing = std::find(complete.begin(), complete.end(), false) - complete.begin();
      EXPECT_EQ(serial_layout::kBefore[first_missing], h.out());
    }
    // The main thread's current text goes out only once it waits.
    EXPECT_FALSE(h.output.empty());
    EXPECT_EQ(output_outcome::written, h.output.write_due(true).what);
    EXPECT_EQ(serial_layout::kAll, h.out());
    EXPECT_TRUE(h.output.empty());
    EXPECT_EQ(std::deque<int>({0, 0, 0}), h.waits);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(OrderedOutput, WaitingCompletesEachTableInTurn) {
  harness h;
  serial_layout layout(h);
  EXPECT_EQ(output_outcome::written, h.output.write_due(true).what);
  EXPECT_EQ(serial_layout::kAll, h.out());
  EXPECT_EQ(std::deque<int>({1, 1, 1}), h.waits);
  EXPECT_EQ(std::deque<int>({1, 1, 1}), h.written_whole);
}

// The walk runs only so far ahead of the output: waiting can stop with the
// last segments still owed (here t2 and the main thread's current text,
// which writing first ends a segment of its own).
TEST(OrderedOutput, WaitingCanLeaveTheLastSegmentsOwed) {
  harness h;
  serial_layout layout(h);
  EXPECT_EQ(6u, h.output.owed());
  EXPECT_EQ(output_outcome::written, h.output.write_due(true, 2).what);
  EXPECT_EQ(2u, h.output.owed());
  EXPECT_EQ(serial_layout::kBefore[2], h.out());
  EXPECT_EQ(std::deque<int>({1, 1, 0}), h.waits);
  EXPECT_EQ(std::deque<int>({1, 1, 0}), h.written_whole);
  EXPECT_EQ(output_outcome::written, h.output.write_due(true).what);
  EXPECT_EQ(serial_layout::kAll, h.out());
  EXPECT_EQ(std::deque<int>({1, 1, 1}), h.written_whole);
}

// One table between main text, then a table that never completes and main
// text with a held message: what the first table's reports make of the
// writing, and of the end of the process (stop) after it.
TEST(OrderedOutput, ReportsDecideWhereTheWritingStops) {
  struct scenario {
    const char *name;
    std::vector<stored_report> reports;  // of the table "rows"
    bool fail_writes;
    output_outcome::kind outcome;
    int value;
    const char *written;         // out after the table completed
    const char *after_stop;      // out once the process ended
  };
  const scenario scenarios[] = {
      {"reports at the edges of the table",
       {message_at(0, "first"), message_at(4, "last")}, false, output_outcome::written, 0,
       "A;<first>rows<last>B;", "A;<first>rows<last>B;<held>"},
      {"a forgiven decision in the middle",
       {decision_at(2, "warning", 3, false)}, false, output_outcome::written, 0,
       "A;ro<warning><status 3>wsB;", "A;ro<warning><status 3>wsB;<held>"},
      {"a fatal report in the middle",
       {message_at(1, "before"), decision_at(2, "fatal", 2, true), message_at(3, "after")}, false,
       output_outcome::ended, 2, "A;r<before>o<fatal><status 2 ends>",
       "A;r<before>o<fatal><status 2 ends>"},
      {"a fatal report at the start of the table",
       {decision_at(0, "fatal", 2, true)}, false, output_outcome::ended, 2,
       "A;<fatal><status 2 ends>", "A;<fatal><status 2 ends>"},
      {"a fatal report at the end of the table",
       {decision_at(4, "fatal", 5, true)}, false, output_outcome::ended, 5,
       "A;rows<fatal><status 5 ends>", "A;rows<fatal><status 5 ends>"},
      {"a failed write",
       {message_at(2, "mid")}, true, output_outcome::failed, EIO, "<mid>", "<mid><held>"},
  };
  for (const scenario &s : scenarios) {
    SCOPED_TRACE(s.name);
    harness h;
    h.fail_writes = s.fail_writes;
    h.write_main("A;");
    harness::filler &rows = h.add_table({"rows", s.reports});
    h.write_main("B;");
    h.add_table({"never", {message_at(0, "never played")}});
    h.write_main("C;");
    EXPECT_TRUE(h.output.hold("held"));

    rows.finish();
    output_outcome o = h.output.write_due(false);
    EXPECT_EQ(s.outcome, o.what);
    EXPECT_EQ(s.value, o.value);
    EXPECT_EQ(s.written, h.out());
    // Only a table written whole hears of it (a failed write shows at the
    // flush, after the table went into the output stream whole).
    EXPECT_EQ(o.what == output_outcome::ended ? 0 : 1, h.written_whole.front());
    if (o.what != output_outcome::written) {
      // Nothing more is written, waited for or held after the outcome.
      EXPECT_EQ(s.outcome, h.output.write_due(true).what);
      EXPECT_FALSE(h.output.hold("too late"));
      EXPECT_EQ(s.written, h.out());
    }
    h.output.stop();
    EXPECT_EQ(s.after_stop, h.log);
  }
}

TEST(OrderedOutput, TheDueTableStreamsAfterWhatItSpooled) {
  harness h;
  h.write_main("A;");
  harness::filler &t = h.add_table({"ab", {message_at(1, "mid")}});
  t.pause_then_stream("cd", {"late"});
  h.write_main("C;");
  EXPECT_EQ(output_outcome::written, h.output.write_due(true).what);
  EXPECT_EQ("A;a<mid>bcd<late>C;", h.out());
  EXPECT_EQ("A;a<mid>b", h.log_at_stream);
  EXPECT_EQ(std::deque<int>({1}), h.waits);
}

TEST(OrderedOutput, MessagesAreHeldOnlyWhileOutputIsOwed) {
  harness h;
  EXPECT_FALSE(h.output.hold("nothing owed"));
  h.write_main("A;");
  harness::filler &t = h.add_table({"rows", {}});
  EXPECT_TRUE(h.output.hold("after rows"));
  t.finish();
  EXPECT_EQ(output_outcome::written, h.output.write_due(true).what);
  EXPECT_EQ("A;rows<after rows>", h.out());
  EXPECT_FALSE(h.output.hold("nothing owed again"));
  // Back to where the main stream wrote before.
  h.output.detach();
  h.write_main("after");
  EXPECT_EQ("after", h.main_outside());
  EXPECT_EQ("A;rows<after rows>", h.out());
}

}  // namespace
