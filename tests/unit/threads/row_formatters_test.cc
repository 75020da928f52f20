// Rows formatted on several threads and joined in order must give the bytes
// of the serial row writer, for every writer and for rows whose sizes lie
// around --net-buffer-length, where the extended form breaks its statements.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dump_errors.h"
#include "dump_file.h"
#include "dump_settings.h"
#include "nuvra.h"
#include "row_formatters.h"
#include "row_writers.h"
#include "table_dump.h"
#include "vq_sys.h"

namespace {

int append(void *ctx, const char *data, size_t n) {
  static_cast<std::string *>(ctx)->append(data, n);
  return 0;
}

NUVRA_FIELD Field(const char *name, enum_field_types type, unsigned int charsetnr,
                  unsigned int flags) {
  NUVRA_FIELD f;
  // Members not set below, such as the length and decimals of the field, stay zero rather than
  // holding stack garbage.
  memset(static_cast<void *>(&f), 0, sizeof(f));
  f.name = const_cast<char *>(name);
  f.type = type;
  f.charsetnr = charsetnr;
  f.flags = flags;
  return f;
}

// The columns: a number, a text, a binary value, a generated column (not
// dumped) and another text.
std::vector<NUVRA_FIELD> Fields() {
  return {Field("id", NUVRA_TYPE_LONG, 63, COLUMN_NUMERIC_FLAG),
          Field("t", NUVRA_TYPE_VAR_STRING, 33, 0), Field("b", NUVRA_TYPE_BLOB, 63, 0),
          Field("g", NUVRA_TYPE_LONG, 63, COLUMN_NUMERIC_FLAG),
          Field("u", NUVRA_TYPE_VAR_STRING, 33, 0)};
}

// One row's values, laid out as a packet holds them (each followed by a
// zero byte), or each in a place of its own.
struct Row {
  // The pointers in values lead into this same object's packet or apart strings, so a copied Row
  // would still point into the one it was copied from. Rows() therefore sizes its vector once and
  // fills the elements in place.
  std::string packet;
  std::vector<std::string> apart;
  std::vector<bool> null;
  std::vector<unsigned long> lengths;
  std::vector<char *> values;
};

std::string Value(size_t size, int seed, bool binary) {
  std::string v(size, '\0');
  for (size_t i = 0; i < size; i++) {
    unsigned c = static_cast<unsigned>(seed * 131 + i * 7);
    // The literal has ten visible characters plus its closing zero byte, so c % 11 also picks
    // index 10 and puts zero bytes inside texts. As 7 and 11 share no factor, any 11 bytes in a
    // row hold every one of them, quotes, backslash and newline included.
    v[i] = binary ? static_cast<char>(c & 0xFF) : "ab'c\\d\"e\nf"[c % 11];
  }
  return v;
}

std::vector<Row> Rows(unsigned long net_buffer_length, size_t count) {
  // Row text sizes just under, at and just over the statement limit, tiny
  // ones and ones several times larger.
  const long nbl = static_cast<long>(net_buffer_length);
  const long sizes[] = {0, 1, 7, nbl / 3, nbl / 2 - 9, nbl - 60, nbl - 41, nbl - 40,
                        nbl - 39, nbl - 20, nbl - 1, nbl, nbl + 1, 2 * nbl, 5 * nbl + 3};
  const size_t nsizes = sizeof(sizes) / sizeof(sizes[0]);
  std::vector<Row> rows(count);
  for (size_t r = 0; r < count; r++) {
    Row &row = rows[r];
    const size_t text = static_cast<size_t>(std::max(0L, sizes[r % nsizes]));
    // Stepping by 7 through 15 sizes visits them all in another order than the text does. With a
    // limit of 1024, row 0 pairs an empty text with a blob of 341 / 4 = 85 bytes, row 1 a single
    // byte with 1023 / 4 = 255.
    const size_t blob = static_cast<size_t>(std::max(0L, sizes[(r * 7 + 3) % nsizes] / 4));
    std::vector<std::string> v = {std::to_string(r), Value(text, static_cast<int>(r), false),
                                  Value(blob, static_cast<int>(r), true), std::to_string(2 * r),
                                  Value(r % 5, static_cast<int>(r) + 1, false)};
    // The periods 13, 11 and 17 share no factor, so nulls fall alone and together: row 3 has a
    // null b, row 5 a null t, row 135 both.
    row.null = {false, r % 13 == 5, r % 11 == 3, false, r % 17 == 0};
    for (size_t i = 0; i < v.size(); i++) {
      row.lengths.push_back(row.null[i] ? 0 : v[i].size());
      row.packet += v[i];
      row.packet += '\0';
    }
    row.apart = v;
    const bool in_packet = r % 3 != 2;
    size_t at = 0;
    // Pointers are taken only now that packet is complete, since appending to it may move its
    // bytes. A null value keeps its bytes in the packet, so the offset advances by the full size
    // plus the zero byte for it too.
    for (size_t i = 0; i < v.size(); i++) {
      char *p = in_packet ? &row.packet[at] : row.apart[i].data();
      row.values.push_back(row.null[i] ? nullptr : p);
      at += v[i].size() + 1;
    }
    row.values.push_back(nullptr);
  }
  return rows;
}

struct Form {
  const char *name;
  void (*set)(dump_settings &);
};

std::string Dump(const dump_settings &opt, NUVRA *h, const table_dump &t,
                 const std::vector<NUVRA_FIELD> &fields, std::vector<Row> &rows,
                 unsigned int threads) {
  std::string out;
  DUMP_FILE *f = dump_file_for_sink(dump_sink{append, &out});
  row_writer w;
  init_row_writer(w, opt, h, f, t, fields.data(), static_cast<unsigned int>(fields.size()));
  begin_rows(w);
  row_formatters *parallel = threads ? start_row_formatters(w, threads) : nullptr;
  // Without this check, formatters that failed to start would send every row through write_row,
  // and the comparison would pass without testing them.
  EXPECT_EQ(parallel != nullptr, threads != 0);
  for (Row &r : rows) {
    if (parallel)
      format_row(parallel, r.values.data(), r.lengths.data());
    else
      write_row(w, r.values.data(), r.lengths.data());
  }
  // The formatters finish before finish_rows ends the output on the same writer; in a serial run
  // the pointer passed here is null.
  finish_row_formatters(parallel);
  finish_rows(w);
  EXPECT_EQ(dump_file_close(f), 0);
  return out;
}

TEST(RowFormatters, JoinedRowsAreTheSerialWritersBytes) {
  NUVRA h;
  ASSERT_NE(nuvra_init(&h), nullptr);
  const std::vector<NUVRA_FIELD> fields = Fields();
  const Form kForms[] = {
      {"extended", [](dump_settings &) {}},
      {"extended --hex-blob", [](dump_settings &s) { s.opt_hex_blob = true; }},
      {"--skip-extended-insert", [](dump_settings &s) { s.opt_extended_insert = false; }},
      {"--xml", [](dump_settings &s) { s.opt_xml = true; }},
  };
  for (unsigned long nbl : {1024ul, 16384ul}) {
    std::vector<Row> rows = Rows(nbl, 3000);
    for (const Form &form : kForms) {
      SCOPED_TRACE(std::string(form.name) + ", --net-buffer-length=" + std::to_string(nbl));
      dump_settings opt;
      opt.opt_net_buffer_length = nbl;
      form.set(opt);
      table_dump t("t", "db");
      t.result_table = t.opt_quoted_table = "`t`";
      t.num_fields = static_cast<unsigned int>(fields.size());
      // The false entry is column g, which the insert patterns below leave out as well, though
      // each row still carries its value.
      t.real_columns = {true, true, true, false, true};
      t.reset_insert_pat();
      dynstr_append_checked(&t.insert_pat, opt.opt_extended_insert
                                               ? "INSERT INTO `t` (`id`, `t`, `b`, `u`) VALUES "
                                               : "INSERT INTO `t` (`id`, `t`, `b`, `u`) VALUES (");
      const std::string serial = Dump(opt, &h, t, fields, rows, 0);
      for (unsigned int threads : {1u, 3u}) {
        const std::string joined = Dump(opt, &h, t, fields, rows, threads);
        EXPECT_EQ(joined.size(), serial.size()) << threads << " threads";
        EXPECT_TRUE(joined == serial) << threads << " threads";
      }
      if (strcmp(form.name, "extended") == 0) {
        // The sizes do make statements break, often.
        size_t statements = 0;
        for (size_t at = 0; (at = serial.find("INSERT INTO", at)) != std::string::npos; at++)
          statements++;
        EXPECT_GT(statements, 600u);
      }
    }
  }
  nuvra_close(&h);
}

}  // namespace
