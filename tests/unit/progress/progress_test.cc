// The progress figures and lines: the meter's guarantees (the share only
// grows, never reaches 100 while the work goes on, no time left that is
// negative or made up), the item feed's accounting of estimates that are
// too low, too high or missing, and the text of each form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "progress_counters.h"
#include "progress_format.h"
#include "progress_meter.h"

namespace {

// The dump program's words.
progress_words dump_words() { return {"nuvradump", "dump", "tables", "rows"}; }

// Takes the time as an argument instead of reading a clock, so the meter tests can work out exact
// rates by hand. The byte total is not set, so the share in these tests comes from units and not
// from bytes.
progress_reading reading(double seconds, const progress_counters &c) {
  progress_reading r;
  r.seconds = seconds;
  r.items_done = c.items_done.load();
  r.items_total = c.items_total.load();
  r.items_in_flight = c.items_in_flight.load();
  r.units_done = c.units_done.load();
  r.units_left = c.units_left.load();
  r.bytes_done = c.bytes_done.load();
  r.units_estimated = c.units_estimated.load();
  r.current = c.current();
  return r;
}

// Feeds an item unit by unit, one byte-count step per unit.
void feed(progress_item &item, uint64_t &position, uint64_t units, uint64_t bytes_each) {
  // The position carries over from one call to the next, because an item is told where the stream
  // stands and not how many bytes were added.
  for (uint64_t i = 0; i < units; i++) {
    position += bytes_each;
    item.unit(position);
  }
}

TEST(ProgressItem, PublishesInBatchesAndSettlesTheEstimateAtTheEnd) {
  progress_counters c;
  c.expect_item(3000);
  c.expect_item(10);
  // The stream already holds 500 bytes when the item starts. They belong to earlier output and
  // must not show up in the item's byte count.
  uint64_t pos = 500;
  {
    progress_item item(&c, "db.t1", 3000, pos);
    EXPECT_EQ(c.items_in_flight.load(), 1u);
    EXPECT_EQ(c.current(), "db.t1");
    // One unit short of a full batch: the counters must still read zero, as the item keeps its
    // small steps to itself.
    feed(item, pos, progress_item::kBatchUnits - 1, 10);
    EXPECT_EQ(c.units_done.load(), 0u) << "nothing before a batch is full";
    feed(item, pos, 1, 10);
    EXPECT_EQ(c.units_done.load(), progress_item::kBatchUnits);
    EXPECT_EQ(c.bytes_done.load(), progress_item::kBatchUnits * 10);
    // Each published unit moves from the rest to the done. With the batch of 1024 that the 1030
    // rows below imply, 3010 - 1024 = 1986 are left.
    EXPECT_EQ(c.units_left.load(), 3010 - progress_item::kBatchUnits);
    feed(item, pos, 6, 10);
    item.finish(pos + 4);  // the statement's end after the last row
  }
  // 1030 rows of an estimate of 3000: the other 1970 will not come.
  EXPECT_EQ(c.units_done.load(), 1030u);
  // 1030 rows of 10 bytes plus the 4 closing bytes given to finish(), measured from the starting
  // position of 500.
  EXPECT_EQ(c.bytes_done.load(), 10304u);
  // After the batch 1986 were left; the last 6 rows and the 1970 that never came go as well, which
  // leaves just the 10 of the item not started yet.
  EXPECT_EQ(c.units_left.load(), 10u);
  EXPECT_EQ(c.items_done.load(), 1u);
  EXPECT_EQ(c.items_in_flight.load(), 0u);
}

// A second trigger next to the unit count: one row that brings a full batch of bytes is published
// at once. The item is still open when the counters are read, so neither finish() nor the
// destructor can have done it.
TEST(ProgressItem, LargeRowsPublishByBytes) {
  progress_counters c;
  c.expect_item(10);
  uint64_t pos = 0;
  progress_item item(&c, "db.blobs", 10, pos);
  feed(item, pos, 1, progress_item::kBatchBytes);
  EXPECT_EQ(c.units_done.load(), 1u);
  EXPECT_EQ(c.bytes_done.load(), progress_item::kBatchBytes);
}

TEST(ProgressItem, RowsBeyondTheEstimateNeverDriveTheRestBelowOtherItems) {
  progress_counters c;
  c.expect_item(2);  // understated: the table has 50 rows
  c.expect_item(7);
  uint64_t pos = 0;
  {
    progress_item item(&c, "db.under", 2, pos);
    // Fifty small rows fill no batch, and finish() is not called, so the 50 seen below are
    // published when the item goes out of scope.
    feed(item, pos, 50, 1);
  }
  EXPECT_EQ(c.units_done.load(), 50u);
  // 2 + 7 were expected. The 50 rows may take at most the 2 their own item brought in; taking more
  // would eat into the other table's 7 and make the share jump.
  EXPECT_EQ(c.units_left.load(), 7u) << "only the understated table's own estimate is used up";
  {
    progress_item item(&c, "db.unknown", 0, pos);  // no statistics at all
    feed(item, pos, 5, 1);
  }
  EXPECT_EQ(c.units_left.load(), 7u);
}

// The item claims an estimate of 500 where only 5 were announced. Taking 20 units from 5 in
// unsigned arithmetic would wrap to a huge rest, so the subtraction has to stop at zero.
TEST(ProgressItem, AnEstimateThatNeverWentInDoesNotWrapTheRestAround) {
  progress_counters c;
  c.expect_item(5);
  {
    progress_item item(&c, "db.t", 500, 0);
    item.add_units(20);
  }
  EXPECT_EQ(c.units_left.load(), 0u);
}

TEST(ProgressItem, AStreamThatWasResetCountsNoBytesBackwards) {
  progress_counters c;
  progress_item item(&c, "db.t", 0, 1000);
  // The position falls from 1000 to 400. The unsigned difference would be enormous, so a step
  // backwards adds no bytes, while the row itself still counts.
  item.unit(400);  // a failed write discarded the buffer
  item.finish(400);
  EXPECT_EQ(c.bytes_done.load(), 0u);
  EXPECT_EQ(c.units_done.load(), 1u);
}

// Unwinding runs the item's destructor without finish(). What was done is still published, 3 + 1
// units and 50 bytes, and the item leaves the in-flight count, but only finish() may count it as
// done.
TEST(ProgressItem, WorkStoppedByAnExceptionIsNotAFinishedItem) {
  progress_counters c;
  c.expect_item(10);
  try {
    progress_item item(&c, "db.t", 10, 0);
    item.add_units(3);
    item.unit(50);
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(c.units_done.load(), 4u);
  EXPECT_EQ(c.bytes_done.load(), 50u);
  EXPECT_EQ(c.items_done.load(), 0u);
  EXPECT_EQ(c.items_in_flight.load(), 0u);
}

// There is nothing to compare here: the test passes if no call, the destructor included, touches
// the null counters.
TEST(ProgressItem, WithoutCountersEverythingIsANoOp) {
  progress_item item(nullptr, "x", 5, 0);
  item.unit(10);
  item.add_units(3);
  item.finish(20);
}

TEST(ProgressMeter, ShareGrowsStaysBelowHundredAndTheTimeLeftIsNeverMadeUp) {
  progress_counters c;
  c.expect_item(100);
  c.expect_item(100);
  progress_meter m;
  progress_figures f = m.update(reading(0, c));
  // Estimates are present, so the share is known and zero. That differs from the -1 of work
  // without estimates.
  EXPECT_EQ(f.percent, 0);
  EXPECT_EQ(f.seconds_left, -1) << "no rate yet";

  uint64_t pos = 0;
  progress_item first(&c, "db.a", 100, pos);
  // add_units() shows up in the very next reading, without waiting for a full batch. 50 done and
  // 150 left make 25%, and at 50 a second the rest takes 3 seconds.
  first.add_units(50);
  f = m.update(reading(1, c));
  EXPECT_EQ(f.percent, 25);
  EXPECT_DOUBLE_EQ(f.units_per_second, 50);
  EXPECT_DOUBLE_EQ(f.seconds_left, 150.0 / 50);

  // The first table is understated by far: its rows go on past the
  // estimate, the share creeps towards 100 but never gets there.
  first.add_units(10000);
  // Only the 50 units left of the first estimate are used up, so the second table's 100 remain:
  // 10050 of 10150 is just over 99%, and there is still a rest to compute a time from.
  f = m.update(reading(2, c));
  EXPECT_EQ(f.percent, 99);
  EXPECT_GE(f.seconds_left, 0);
  first.finish(pos);

  progress_item second(&c, "db.b", 100, pos);
  second.add_units(100);
  // With both estimates used up, done over done plus left would give 100%, so the cap at 99 is
  // what shows. A rest of zero must not be turned into a time left of zero either.
  f = m.update(reading(3, c));
  EXPECT_EQ(f.percent, 99);
  EXPECT_EQ(f.units_left, 0u);
  EXPECT_EQ(f.seconds_left, -1) << "past every estimate the end is not known";

  // Still more rows: nothing goes backwards, nothing goes past 99.
  second.add_units(5);
  f = m.update(reading(4, c));
  EXPECT_EQ(f.percent, 99);
  EXPECT_EQ(f.seconds_left, -1);
}

// expect_item() is never called, so there is nothing to measure the share against and it stays at
// -1 even as rows come in. The total of items is lifted to the number done once an item finishes.
TEST(ProgressMeter, NoEstimatesMeansNoShare) {
  progress_counters c;
  progress_meter m;
  EXPECT_EQ(m.update(reading(0, c)).percent, -1);
  progress_item item(&c, "db.t", 0, 0);
  item.add_units(10);
  progress_figures f = m.update(reading(1, c));
  EXPECT_EQ(f.percent, -1);
  EXPECT_EQ(f.seconds_left, -1);
  EXPECT_EQ(f.items_total, 0u) << "no item finished yet";
  item.finish(0);
  EXPECT_EQ(m.update(reading(2, c)).items_total, 1u) << "the total is never below the done";
}

// One burst of 1000 units, then 10 a second. By second 21 the burst must have dropped out of the
// meter's rate, while summary() averages the whole run: 1000 + 20 * 10 = 1200 units over 21
// seconds, about 57 a second.
TEST(ProgressMeter, TheRateIsTheRecentOne) {
  progress_counters c;
  progress_meter m;
  progress_item item(&c, "db.t", 0, 0);
  m.update(reading(0, c));
  item.add_units(1000);  // fast at first
  m.update(reading(1, c));
  for (int s = 2; s <= 20; s++) {
    item.add_units(10);  // then slow
    m.update(reading(s, c));
  }
  item.add_units(10);
  progress_figures f = m.update(reading(21, c));
  EXPECT_NEAR(f.units_per_second, 10, 0.01);
  EXPECT_NEAR(progress_meter::summary(reading(21, c)).units_per_second, 1200.0 / 21, 0.01);
}

TEST(ProgressFormat, Numbers) {
  struct {
    unsigned long long n;
    const char *text;
  } digits[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"},
                {100000, "100,000"}};
  for (auto &d : digits) EXPECT_EQ(progress_group_digits(d.n), d.text);
  struct {
    double bytes;
    const char *text;
  } sizes[] = {{0, "0 B"},          {1023, "1023 B"},        {1024, "1.0 KiB"},
               {1536, "1.5 KiB"},   {1048575, "1.0 MiB"},    {5.5 * 1048576, "5.5 MiB"},
               {3.0 * (1ull << 40), "3.0 TiB"}};
  // The unit is chosen after rounding: 1048575 bytes are 1023.999 KiB, which would print as 1024.0
  // KiB, so the text moves up to 1.0 MiB.
  for (auto &s : sizes) EXPECT_EQ(progress_bytes_text(s.bytes), s.text) << s.bytes;
  EXPECT_EQ(progress_duration_text(0), "0:00:00");
  // Fractions of a second are cut off and not rounded, so 83.9 stays at 1:23. Hours run on past 24
  // with no days, as the next line shows, and a negative time prints as zero.
  EXPECT_EQ(progress_duration_text(83.9), "0:01:23");
  EXPECT_EQ(progress_duration_text(90061), "25:01:01");
  EXPECT_EQ(progress_duration_text(-5), "0:00:00");
}

// The figures are set by hand and do not all follow from each other: 2,065,433 rows at 45,000 a
// second would take 46 seconds, not 130. The format functions must print what they are given and
// compute no time left of their own.
progress_figures sample_figures() {
  progress_figures f;
  f.seconds = 83.25;
  f.items_done = 3;
  f.items_total = 12;
  f.items_in_flight = 1;
  f.units_done = 1234567;
  f.units_left = 2065433;
  f.bytes_done = 98 * 1048576;
  f.units_per_second = 45000.4;
  f.bytes_per_second = 3.5 * 1048576;
  f.percent = 37;
  f.seconds_left = 130;
  f.current = "shop.orders";
  return f;
}

TEST(ProgressFormat, TheThreeFormsAndTheSummary) {
  const progress_words w = dump_words();
  progress_figures f = sample_figures();
  EXPECT_EQ(progress_terminal_line(f, w, 0),
            "37% ETA 0:02:10 | tables 3/12 | 1,234,567 rows 45,000/s | 98.0 MiB 3.5 MiB/s | "
            "0:01:23 | shop.orders");
  // The total behind the tilde is done plus left, 1,234,567 + 2,065,433. It is marked as
  // approximate because the rest is an estimate.
  EXPECT_EQ(progress_plain_line(f, w),
            "nuvradump: progress: tables 3/12, 1,234,567 of ~3,300,000 rows (37%), 98.0 MiB, "
            "45,000 rows/s, 3.5 MiB/s, elapsed 0:01:23, ETA 0:02:10, at shop.orders\n");
  // JSON keeps the raw values where the text forms round and group them: 45000.4 rows a second,
  // and 102760448 bytes for 98.0 MiB.
  EXPECT_EQ(progress_json_line(f, w),
            "{\"event\":\"progress\",\"elapsed_s\":83.25,\"tables_done\":3,\"tables_total\":12,"
            "\"tables_in_flight\":1,\"rows\":1234567,\"bytes\":102760448,\"rows_per_s\":45000.4,"
            "\"bytes_per_s\":3670016,\"rows_left_estimate\":2065433,\"percent\":37,\"eta_s\":130,"
            "\"current\":\"shop.orders\"}\n");
  EXPECT_EQ(progress_summary_line(f, w, true),
            "nuvradump: dump complete: 3 tables, 1,234,567 rows, 98.0 MiB in 0:01:23 "
            "(45,000 rows/s, 3.5 MiB/s)\n");
  EXPECT_EQ(progress_summary_line(f, w, false),
            "nuvradump: dump incomplete: 3 of 12 tables, 1,234,567 rows, 98.0 MiB in 0:01:23 "
            "(45,000 rows/s, 3.5 MiB/s)\n");
  // The closing record has no estimate, percent, time left or current name, since these only mean
  // something while work goes on.
  EXPECT_EQ(progress_json_summary(f, w, false),
            "{\"event\":\"end\",\"complete\":false,\"elapsed_s\":83.25,\"tables_done\":3,"
            "\"tables_total\":12,\"tables_in_flight\":1,\"rows\":1234567,\"bytes\":102760448,"
            "\"rows_per_s\":45000.4,\"bytes_per_s\":3670016}\n");
}

TEST(ProgressFormat, UnknownFiguresAreLeftOutOrNull) {
  const progress_words w = dump_words();
  progress_figures f = sample_figures();
  // units_left keeps its value, yet the plain line drops its "of ~3,300,000" and the JSON estimate
  // becomes null: an unknown share hides the estimate too.
  f.percent = -1;
  f.seconds_left = -1;
  f.current.clear();
  f.items_in_flight = 0;
  EXPECT_EQ(progress_terminal_line(f, w, 0),
            "tables 3/12 | 1,234,567 rows 45,000/s | 98.0 MiB 3.5 MiB/s | 0:01:23");
  EXPECT_EQ(progress_plain_line(f, w),
            "nuvradump: progress: tables 3/12, 1,234,567 rows, 98.0 MiB, 45,000 rows/s, "
            "3.5 MiB/s, elapsed 0:01:23\n");
  // The JSON keys stay in place with null, or an empty string for the name, whereas the text forms
  // leave the whole part out.
  const std::string json = progress_json_line(f, w);
  EXPECT_NE(json.find("\"rows_left_estimate\":null,\"percent\":null,\"eta_s\":null,"
                      "\"current\":\"\"}"),
            std::string::npos)
      << json;
  f.percent = 99;  // past the estimates: a share, but no time left
  EXPECT_EQ(progress_terminal_line(f, w, 0).substr(0, 18), "99% | tables 3/12 ");
}

TEST(ProgressFormat, OtherWordsForAnotherProgram) {
  progress_words w = dump_words();
  w.program = "nuvrarestore";
  w.job = "restore";
  w.units = "statements";
  progress_figures f = sample_figures();
  EXPECT_EQ(progress_summary_line(f, w, true).substr(0, 50),
            "nuvrarestore: restore complete: 3 tables, 1,234,56");
  // The word for the units also forms the JSON keys, so changing it changes what a reader of the
  // JSON has to look up.
  EXPECT_NE(progress_json_line(f, w).find("\"statements\":1234567"), std::string::npos);
  EXPECT_NE(progress_json_line(f, w).find("\"statements_per_s\":"), std::string::npos);
}

TEST(ProgressFormat, WithSeveralInFlightAndANarrowTerminal) {
  const progress_words w = dump_words();
  progress_figures f = sample_figures();
  f.items_in_flight = 4;
  // A width of 0 means no cut. The count in brackets appears only with more than one item in
  // flight.
  const std::string line = progress_terminal_line(f, w, 0);
  EXPECT_EQ(line.substr(line.size() - 32), "shop.orders (4 tables in flight)");
  EXPECT_EQ(progress_terminal_line(f, w, 20), "37% ETA 0:02:10 | ta");
  f.current = "d\xc3\xa9j\xc3\xa0";  // cut by characters, not bytes
  f.items_in_flight = 1;
  const std::string full = progress_terminal_line(f, w, 0);
  // Each of the two accented letters takes two bytes but one column, so the line is two columns
  // narrower than its size in bytes and must still fit whole.
  const size_t columns = full.size() - 2;  // two characters of two bytes
  EXPECT_EQ(progress_terminal_line(f, w, columns), full);
  // "d", "é", "j" stay; "à" goes whole.
  EXPECT_EQ(progress_terminal_line(f, w, columns - 1), full.substr(0, full.size() - 2));
}

// Names come from the server: they must not steer the terminal or break
// the JSON.
TEST(ProgressFormat, OutsideNamesAreMadeHarmless) {
  const progress_words w = dump_words();
  progress_figures f = sample_figures();
  // On the terminal and plain lines each control byte becomes a question mark, while the quote and
  // the backslash stay. JSON escapes all of them instead, so the name can be read back exactly.
  f.current = "db.t\r\x1b[2J\n\"q\\\x7f";
  EXPECT_NE(progress_terminal_line(f, w, 0).find("db.t??[2J?\"q\\?"), std::string::npos);
  EXPECT_NE(progress_plain_line(f, w).find("at db.t??[2J?\"q\\?\n"), std::string::npos);
  EXPECT_NE(progress_json_line(f, w).find("\"current\":\"db.t\\u000d\\u001b[2J\\u000a\\\"q\\\\\\u007f\"}"),
            std::string::npos)
      << progress_json_line(f, w);
  // Latin-1 bytes and a cut sequence are not UTF-8: JSON gets U+FFFD.
  f.current = "caf\xe9 \xe2\x82";
  // One replacement character for each bad byte: the lone e9 gives one, the two bytes of the cut
  // sequence give two.
  EXPECT_NE(progress_json_line(f, w).find("\"current\":\"caf\\ufffd \\ufffd\\ufffd\"}"),
            std::string::npos)
      << progress_json_line(f, w);
  f.current = "\xe2\x82\xac";  // the euro sign stays as it is
  EXPECT_NE(progress_json_line(f, w).find("\"current\":\"\xe2\x82\xac\"}"), std::string::npos);
}

}  // namespace
