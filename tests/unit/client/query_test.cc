// Commands and result sets against the protocol test server: buffered and
// row-by-row reading, NULL against empty values, large values and rows,
// server errors, command-state refusals and the convenience calls.
#include <string.h>

#include <string>
#include <vector>

#include "client_fixture.h"

namespace {

// Fixture for the tests that need a live session. Each test gets its own server and a connection
// as root with an empty password and "db" as default database, so session changes such as SQL_MODE
// or another database end with the test.
class QueryTest : public ServerTest {
 protected:
  // The base set-up comes first, then the server, then the login that needs it. A failed ASSERT
  // here makes the test framework skip the test body, so the tests can rely on a connected h_.
  void SetUp() override {
    ServerTest::SetUp();
    StartServer();
    ASSERT_TRUE(ConnectTcp("root", "", "db")) << Error();
  }

  // The rows of `res` as text, "NULL" for SQL NULL, checking that the
  // lengths agree with the values.
  std::vector<std::vector<std::string>> Rows(NUVRA_RES *res) {
    // Reads from the cursor's current position to the end, so after one earlier fetch it returns
    // just the remaining rows. It leaves the result at its end and does not free it.
    std::vector<std::vector<std::string>> out;
    unsigned int n = nuvra_num_fields(res);
    while (NUVRA_ROW row = nuvra_fetch_row(res)) {
      // The lengths belong to the row just fetched, so they are asked for again after every fetch.
      unsigned long *len = nuvra_fetch_lengths(res);
      EXPECT_NE(len, nullptr);
      std::vector<std::string> r;
      for (unsigned int i = 0; i < n; i++) {
        if (!row[i]) {
          // SQL NULL and the empty string both have length 0; the null pointer alone tells them
          // apart.
          EXPECT_EQ(len[i], 0u);
          r.push_back("NULL");
        } else {
          // The value is followed by a zero byte that its length does not count. The copy below
          // goes by the length, so zero bytes inside a value would survive.
          EXPECT_EQ(row[i][len[i]], '\0');
          r.emplace_back(row[i], len[i]);
        }
      }
      out.push_back(r);
    }
    return out;
  }
};

// Table t as Rows() renders it: row 2 has NULL in its second column, row 3 has an empty string
// there and NULL in the third.
const std::vector<std::vector<std::string>> kRowsOfT = {
    {"1", "one", ""}, {"2", "NULL", "x"}, {"3", "", "NULL"}};

TEST_F(QueryTest, BufferedResultKeepsNullAndEmptyApart) {
  ASSERT_EQ(nuvra_query(&h_, "SELECT * FROM t"), 0) << Error();
  NUVRA_RES *res = nuvra_store_result(&h_);
  ASSERT_NE(res, nullptr) << Error();
  EXPECT_EQ(nuvra_num_rows(res), 3u);
  EXPECT_EQ(nuvra_num_fields(res), 3u);
  EXPECT_EQ(nuvra_fetch_lengths(res), nullptr);  // no row yet
  NUVRA_FIELD *f = nuvra_fetch_fields(res);
  EXPECT_STREQ(f[0].name, "id");
  EXPECT_EQ(f[0].name_length, 2u);
  EXPECT_STREQ(f[1].name, "v");
  EXPECT_STREQ(f[0].table, "t");
  EXPECT_STREQ(f[0].db, "db");
  EXPECT_NE(f[0].flags & COLUMN_NUMERIC_FLAG, 0u);
  EXPECT_EQ(f[1].flags & COLUMN_NUMERIC_FLAG, 0u);
  EXPECT_EQ(f[1].type, NUVRA_TYPE_VAR_STRING);
  // The longest value of v is "one", so 3; a buffered result has seen all rows and can know this.
  EXPECT_EQ(f[1].max_length, 3u);
  EXPECT_EQ(f[0].def, nullptr);
  EXPECT_EQ(Rows(res), kRowsOfT);
  EXPECT_EQ(nuvra_fetch_lengths(res), nullptr);  // past the last row

  // Field cursor.
  EXPECT_EQ(nuvra_fetch_field(res), &f[0]);
  // The field cursor hands out pointers into the same array that nuvra_fetch_fields returned, and
  // that earlier call did not move it.
  EXPECT_EQ(nuvra_fetch_field(res), &f[1]);
  // Two fetches have already brought the field cursor to 2, so this seek leaves it there. One more
  // field follows, then null.
  EXPECT_EQ(nuvra_field_seek(res, 2), 2u);
  EXPECT_EQ(nuvra_fetch_field(res), &f[2]);
  EXPECT_EQ(nuvra_fetch_field(res), nullptr);

  nuvra_data_seek(res, 0);
  NUVRA_ROW row = nuvra_fetch_row(res);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row[1], "one");
  // Offsets count from zero: 2 is the third row, with id 3.
  nuvra_data_seek(res, 2);
  row = nuvra_fetch_row(res);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row[0], "3");
  // An offset beyond the three rows is not reported by the seek itself; the next fetch returns
  // null.
  nuvra_data_seek(res, 7);
  EXPECT_EQ(nuvra_fetch_row(res), nullptr);

  // The row cursor is a plain position: moving it keeps the current row.
  nuvra_data_seek(res, 1);
  // The saved position is before row 2. The two fetches below pass rows 2 and 3, which leaves row
  // 3 current and the cursor at the end, hence the null that nuvra_row_seek gives back as the old
  // position.
  NUVRA_ROW_OFFSET second = nuvra_row_tell(res);
  ASSERT_NE(nuvra_fetch_row(res), nullptr);
  ASSERT_NE(nuvra_fetch_row(res), nullptr);
  EXPECT_EQ(nuvra_row_seek(res, second), nullptr);  // was past the last row
  unsigned long *len = nuvra_fetch_lengths(res);
  ASSERT_NE(len, nullptr);
  // Row 3 is {"3", "", NULL}, so its lengths are 1, 0, 0. Row 2 has "x" in the last column and
  // would give 1 for len[2].
  EXPECT_EQ(len[0], 1u);
  EXPECT_EQ(len[2], 0u);  // row 3 is still the current one
  row = nuvra_fetch_row(res);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row[0], "2");
  nuvra_free_result(res);
  EXPECT_EQ(nuvra_next_result(&h_), -1);
}

TEST_F(QueryTest, RowByRowResultPointsIntoPacketAndBlocksOtherCommands) {
  ASSERT_EQ(nuvra_query(&h_, "SELECT * FROM t"), 0) << Error();
  NUVRA_RES *res = nuvra_use_result(&h_);
  ASSERT_NE(res, nullptr) << Error();
  // Takes one of the three rows, so that two are still pending when the other commands are tried.
  NUVRA_ROW row = nuvra_fetch_row(res);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row[1], "one");
  // While rows are pending the handle refuses other commands.
  EXPECT_NE(nuvra_query(&h_, "SET @a=1"), 0);
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_COMMANDS_OUT_OF_SYNC));
  EXPECT_STREQ(nuvra_error(&h_), "Commands out of sync; you can't run this command now");
  // Asking for a second result is refused as well. Neither refusal harms the open one: its last
  // two rows still arrive below.
  EXPECT_EQ(nuvra_store_result(&h_), nullptr);

  std::vector<std::vector<std::string>> rest = Rows(res);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0], kRowsOfT[1]);
  EXPECT_EQ(rest[1], kRowsOfT[2]);
  EXPECT_TRUE(nuvra_eof(res));
  // Row by row, the count is known once the end is reached; it includes the row fetched before
  // Rows() was called.
  EXPECT_EQ(nuvra_num_rows(res), 3u);
  EXPECT_EQ(nuvra_fetch_row(res), nullptr);
  // Rows already read are not kept, so seeking back to 0 does not bring them back.
  nuvra_data_seek(res, 0);
  EXPECT_EQ(nuvra_fetch_row(res), nullptr);
  nuvra_free_result(res);
  EXPECT_EQ(nuvra_query(&h_, "SET @a=1"), 0) << Error();
}

TEST_F(QueryTest, FreeingAnUnfinishedRowByRowResultDrainsIt) {
  ASSERT_EQ(nuvra_query(&h_, "SELECT * FROM t"), 0) << Error();
  NUVRA_RES *res = nuvra_use_result(&h_);
  ASSERT_NE(res, nullptr);
  ASSERT_NE(nuvra_fetch_row(res), nullptr);
  // Two of the three rows are still unread. Freeing must take them off the connection, or the next
  // query would be refused or would meet old rows in place of its own reply.
  nuvra_free_result(res);
  ASSERT_EQ(nuvra_query(&h_, "SELECT * FROM t"), 0) << Error();
  res = nuvra_store_result(&h_);
  ASSERT_NE(res, nullptr) << Error();
  EXPECT_EQ(Rows(res), kRowsOfT);
  nuvra_free_result(res);
}

TEST_F(QueryTest, LargeValuesAndRowsAboveSixteenMiB) {
  // 262144 repeats of 16 characters make 4194304 bytes, which is 4 MiB.
  const std::string four_mib = [] {
    std::string s;
    for (int i = 0; i < 262144; i++) s += "0123456789abcdef";
    return s;
  }();
  // Both reading modes have to give the same values, so the whole sequence runs once for each.
  for (bool buffered : {true, false}) {
    SCOPED_TRACE(buffered ? "buffered" : "row by row");
    ASSERT_EQ(nuvra_query(&h_, "SELECT * FROM big"), 0) << Error();
    NUVRA_RES *res = buffered ? nuvra_store_result(&h_) : nuvra_use_result(&h_);
    ASSERT_NE(res, nullptr) << Error();
    NUVRA_ROW row = nuvra_fetch_row(res);
    ASSERT_NE(row, nullptr) << Error();
    unsigned long *len = nuvra_fetch_lengths(res);
    // Fatal on a mismatch, because the memcmp below reads that many bytes from the row.
    ASSERT_EQ(len[1], four_mib.size());
    EXPECT_EQ(memcmp(row[1], four_mib.data(), four_mib.size()), 0);
    row = nuvra_fetch_row(res);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row[1], "tail");
    EXPECT_EQ(nuvra_fetch_row(res), nullptr);
    // A null row means either the end or a failure; the error number tells which.
    EXPECT_EQ(nuvra_errno(&h_), 0u);
    nuvra_free_result(res);

    ASSERT_EQ(nuvra_query(&h_, "SELECT * FROM huge"), 0) << Error();
    res = buffered ? nuvra_store_result(&h_) : nuvra_use_result(&h_);
    ASSERT_NE(res, nullptr) << Error();
    row = nuvra_fetch_row(res);
    ASSERT_NE(row, nullptr) << Error();
    len = nuvra_fetch_lengths(res);
    EXPECT_STREQ(row[0], "7");
    // 2 * 8650752 is 17301504 bytes. The packet header has a three-byte length, at most 16777215,
    // so this row has to be joined from more than one packet.
    ASSERT_EQ(len[1], 2u * 8650752u);
    bool same = true;
    // The value is "ab" repeated. Its length is even, so i + 1 stays inside it, and the single
    // flag reports a mismatch once instead of once per pair.
    for (unsigned long i = 0; i < len[1]; i += 2) same &= row[1][i] == 'a' && row[1][i + 1] == 'b';
    EXPECT_TRUE(same);
    EXPECT_EQ(nuvra_fetch_row(res), nullptr);
    EXPECT_EQ(nuvra_errno(&h_), 0u) << Error();
    nuvra_free_result(res);

    // A row above 16 MiB whose first byte is 0xFE (the length prefix of a
    // long first value) is a row, not the end of the rows.
    ASSERT_EQ(nuvra_query(&h_, "SELECT * FROM hugefirst"), 0) << Error();
    res = buffered ? nuvra_store_result(&h_) : nuvra_use_result(&h_);
    ASSERT_NE(res, nullptr) << Error();
    row = nuvra_fetch_row(res);
    ASSERT_NE(row, nullptr) << Error();
    len = nuvra_fetch_lengths(res);
    EXPECT_EQ(len[0], 2u * 8650752u);
    // The short column after the long one shows that parsing resumed at the right byte.
    EXPECT_STREQ(row[1], "8");
    EXPECT_EQ(nuvra_fetch_row(res), nullptr);
    EXPECT_EQ(nuvra_errno(&h_), 0u) << Error();
    nuvra_free_result(res);
  }
}

// Built on ServerTest and not QueryTest, because compression must be requested before connecting
// and QueryTest connects in its set-up.
TEST_F(ServerTest, CompressedConnectionCarriesLargeRows) {
  StartServer();
  nuvra_options(&h_, NUVRA_OPT_COMPRESS, nullptr);
  ASSERT_TRUE(ConnectSocket("root", "", "db")) << Error();
  // Without this check the test would also pass on a plain connection.
  ASSERT_TRUE(h_.net.compress);
  for (const char *q : {"SELECT * FROM huge", "SELECT * FROM big", "SELECT * FROM t"}) {
    SCOPED_TRACE(q);
    ASSERT_EQ(nuvra_query(&h_, q), 0) << Error();
    NUVRA_RES *res = nuvra_use_result(&h_);
    ASSERT_NE(res, nullptr) << Error();
    unsigned long total = 0;
    int rows = 0;
    while (NUVRA_ROW row = nuvra_fetch_row(res)) {
      unsigned long *len = nuvra_fetch_lengths(res);
      for (unsigned int i = 0; i < nuvra_num_fields(res); i++) total += row[i] ? len[i] : 0;
      rows++;
    }
    EXPECT_EQ(nuvra_errno(&h_), 0u) << Error();
    nuvra_free_result(res);
    // "SELECT * FROM " is 14 characters long, so q[14] is the first letter of the table name.
    if (q[14] == 'h') {
      // One byte for the id "7" and 17301504 for the long value.
      EXPECT_EQ(total, 1u + 2u * 8650752u);
    }
    if (q[14] == 'b') {
      // Two bytes for the first column of both rows, 4 MiB for the long value and 4 for "tail".
      EXPECT_EQ(total, 2u + 4194304u + 4u);
    }
    if (q[14] == 't') {
      EXPECT_EQ(rows, 3);
    }
  }
}

TEST_F(QueryTest, ServerErrorCarriesNumberStateAndText) {
  EXPECT_EQ(nuvra_query(&h_, "BOOM now"), 1);
  EXPECT_EQ(nuvra_errno(&h_), 1146u);
  EXPECT_STREQ(nuvra_sqlstate(&h_), "42S02");
  EXPECT_STREQ(nuvra_error(&h_), "Table 'db.nope' doesn't exist");
  EXPECT_EQ(nuvra_store_result(&h_), nullptr);
  // The connection stays usable and the next success clears the error.
  ASSERT_EQ(nuvra_query(&h_, "SET @a=1"), 0) << Error();
  EXPECT_EQ(nuvra_errno(&h_), 0u);
  EXPECT_STREQ(nuvra_sqlstate(&h_), "00000");
  // A statement without result: no result set and no error.
  EXPECT_EQ(nuvra_store_result(&h_), nullptr);
  EXPECT_EQ(nuvra_errno(&h_), 0u);
  // A field count of 0 tells a statement that has no result set from one whose result could not be
  // read.
  EXPECT_EQ(nuvra_field_count(&h_), 0u);
}

TEST_F(QueryTest, SelectDbListTablesAndRefresh) {
  // A null pattern lists all the tables; otherwise the pattern goes into a LIKE clause.
  NUVRA_RES *res = nuvra_list_tables(&h_, nullptr);
  ASSERT_NE(res, nullptr) << Error();
  std::vector<std::vector<std::string>> want = {{"t"}, {"big"}, {"huge"}, {"hugefirst"}};
  EXPECT_EQ(Rows(res), want);
  nuvra_free_result(res);
  res = nuvra_list_tables(&h_, "h%");
  ASSERT_NE(res, nullptr) << Error();
  want = {{"huge"}, {"hugefirst"}};
  EXPECT_EQ(Rows(res), want);
  nuvra_free_result(res);
  EXPECT_NE(server_.Log().find("show tables like 'h%'"), std::string::npos) << server_.Log();
  nuvra_free_result(nuvra_list_tables(&h_, "a'b\\"));
  nuvra_free_result(nuvra_list_tables(&h_, std::string(300, 'x').c_str()));
  std::string log = server_.Log();
  EXPECT_NE(log.find(R"(show tables like 'a\\'b\\\\')"), std::string::npos) << log;
  // The 300 characters are cut to 232 and a % is added, so the shortened name still matches as a
  // prefix. The closing quotes in the search text prove that nothing follows.
  EXPECT_NE(log.find("show tables like '" + std::string(232, 'x') + "%'\""), std::string::npos)
      << log;

  ASSERT_EQ(nuvra_select_db(&h_, "other"), 0) << Error();
  EXPECT_STREQ(h_.db, "other");
  EXPECT_NE(nuvra_select_db(&h_, "missing"), 0);
  EXPECT_EQ(nuvra_errno(&h_), 1049u);
  // A refused change leaves the recorded database at the last one that was accepted.
  EXPECT_STREQ(h_.db, "other");

  EXPECT_EQ(nuvra_refresh(&h_, 2), 0) << Error();
  EXPECT_NE(server_.Log().find("COM_REFRESH"), std::string::npos);
}

TEST_F(QueryTest, EscapingFollowsTheServersBackslashMode) {
  char out[64];
  const char *in = "a'b\\c";
  // Five characters become seven: the quote and the backslash each gain a backslash.
  EXPECT_EQ(nuvra_real_escape_string_quote(&h_, out, in, strlen(in), '\''), 7u);
  EXPECT_STREQ(out, "a\\'b\\\\c");
  EXPECT_EQ(nuvra_real_escape_string(&h_, out, in, strlen(in)), 7u);
  const char *ident = "x`y'z";
  // For a backtick the quote character is doubled instead, and the apostrophe stays as it is: 5
  // characters become 6.
  EXPECT_EQ(nuvra_real_escape_string_quote(&h_, out, ident, strlen(ident), '`'), 6u);
  EXPECT_STREQ(out, "x``y'z");

  ASSERT_EQ(nuvra_query(&h_, "SET SQL_MODE='NO_BACKSLASH_ESCAPES'"), 0) << Error();
  // The escaping below depends on this status flag, which has to be set by the reply to the SET
  // statement.
  ASSERT_NE(h_.server_status & SRV_NO_BACKSLASH_ESCAPES, 0u);
  // Backslash is now an ordinary character, so just the quote is doubled: 6 characters.
  EXPECT_EQ(nuvra_real_escape_string_quote(&h_, out, in, strlen(in), '\''), 6u);
  EXPECT_STREQ(out, "a''b\\c");
  // This form is not told which quote surrounds the value, so it cannot choose the one to double.
  // It reports failure as the largest unsigned long, not as 0, which is a valid length.
  EXPECT_EQ(nuvra_real_escape_string(&h_, out, in, strlen(in)), ~0UL);
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_INSECURE_API_ERR));
  EXPECT_STREQ(nuvra_error(&h_),
               "Insecure API function call: 'nuvra_real_escape_string' Use instead: "
               "'nuvra_real_escape_string_quote'");
}

TEST_F(QueryTest, SetCharacterSetSendsSetNames) {
  EXPECT_EQ(nuvra_set_character_set(&h_, "utf8"), 0) << Error();
  EXPECT_STREQ(nuvra_character_set_name(&h_), "utf8");
  EXPECT_NE(server_.Log().find("SET NAMES utf8"), std::string::npos);
  EXPECT_NE(nuvra_set_character_set(&h_, "no_such_set"), 0);
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_CANT_READ_CHARSET));
  // rfind with position 0 tests for a prefix; the path after it depends on the installation.
  EXPECT_EQ(std::string(nuvra_error(&h_)).rfind("Can't initialize character set no_such_set (path: ", 0), 0u);
  EXPECT_STREQ(nuvra_character_set_name(&h_), "utf8");
}

TEST_F(QueryTest, CloseWithPendingRowsSendsQuitAndCutsTheResultLoose) {
  ASSERT_EQ(nuvra_query(&h_, "SELECT * FROM t"), 0) << Error();
  NUVRA_RES *res = nuvra_use_result(&h_);
  ASSERT_NE(res, nullptr);
  // Closed before the result is freed and with rows still pending; that order is the point of the
  // test.
  nuvra_close(&h_);
  initialized_ = false;
  // The result no longer reaches into the closed handle.
  EXPECT_EQ(nuvra_fetch_row(res), nullptr);
  // The result still belongs to the caller after the close and is freed separately.
  nuvra_free_result(res);
}

TEST(ConvenienceTest, HexStringAndVersions) {
  char out[16];
  // The length is passed explicitly, so the leading zero byte is converted too. Each byte gives
  // two digits, and a terminator follows.
  EXPECT_EQ(nuvra_hex_string(out, "\x00\xab", 2), 4u);
  EXPECT_STREQ(out, "00AB");
  EXPECT_EQ(nuvra_hex_string(out, "", 0), 0u);
  EXPECT_STREQ(out, "");

  NUVRA h;
  ASSERT_NE(nuvra_init(&h), nullptr);
  EXPECT_EQ(nuvra_get_server_version(&h), 0UL);
  EXPECT_EQ(nuvra_errno(&h), static_cast<unsigned int>(CR_COMMANDS_OUT_OF_SYNC));
  char v1[] = "4.1.0";
  h.server_version = v1;
  // The number is major * 10000 + minor * 100 + patch: 40000 + 100 + 0.
  EXPECT_EQ(nuvra_get_server_version(&h), 40100UL);
  char v2[] = "8.0.36-nuvra-log";
  h.server_version = v2;
  // 80000 + 0 + 36; the text after the patch number is ignored.
  EXPECT_EQ(nuvra_get_server_version(&h), 80036UL);
  char v3[] = "5.0.2";
  h.server_version = v3;
  EXPECT_EQ(nuvra_get_server_version(&h), 50002UL);
  // The version strings are arrays on this function's stack, so the handle must not still point at
  // one when it is closed.
  h.server_version = nullptr;
  // Commands on a handle that never connected are refused.
  EXPECT_NE(nuvra_select_db(&h, "db"), 0);
  EXPECT_EQ(nuvra_errno(&h), static_cast<unsigned int>(CR_COMMANDS_OUT_OF_SYNC));
  EXPECT_NE(nuvra_refresh(&h, 2), 0);
  EXPECT_EQ(nuvra_errno(&h), static_cast<unsigned int>(CR_COMMANDS_OUT_OF_SYNC));
  EXPECT_NE(nuvra_query(&h, "SELECT 1"), 0);
  nuvra_close(&h);
  EXPECT_EQ(nuvra_get_client_version(), static_cast<unsigned long>(NUVRA_VERSION_ID));
}

TEST(ParseUserTest, SplitsAtTheLastAt) {
  // Room for 96 and 60 characters plus the terminator, the limits checked at the end of this test.
  char user[97], host[61];
  size_t ul, hl;
  const char *d = "a@b@host.example";
  parse_user(d, strlen(d), user, &ul, host, &hl);
  EXPECT_STREQ(user, "a@b");
  EXPECT_STREQ(host, "host.example");
  EXPECT_EQ(ul, 3u);
  EXPECT_EQ(hl, 12u);
  // Without an @ the text is not taken as a user name: both parts come back empty.
  parse_user("nohost", 6, user, &ul, host, &hl);
  EXPECT_EQ(ul, 0u);
  EXPECT_EQ(hl, 0u);
  EXPECT_STREQ(user, "");
  // 120 and 80 characters are cut to 96 and 60, and both copies remain terminated.
  std::string longdef = std::string(120, 'u') + "@" + std::string(80, 'h');
  parse_user(longdef.c_str(), longdef.size(), user, &ul, host, &hl);
  EXPECT_EQ(ul, 96u);
  EXPECT_EQ(hl, 60u);
  EXPECT_EQ(strlen(user), 96u);
  EXPECT_EQ(strlen(host), 60u);
}

}  // namespace
